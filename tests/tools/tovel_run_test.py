"""tovel-run's command line as a user meets it, up to where rights begin:
help, version, and every bad input with its one line and status 125.
(What it grants and to whom is proven inside the emulated PC.)

usage: tovel_run_test.py TOVEL_RUN VERSION
"""
import subprocess
import sys
import unittest

TOOL, VERSION = sys.argv[1:3]
FAILED = 125


def run(*args):
    return subprocess.run([TOOL, *args], capture_output=True, text=True)


class CommandLine(unittest.TestCase):
    def test_help_and_version_print_and_succeed(self):
        help_ = run("--help")
        self.assertEqual(help_.returncode, 0)
        self.assertTrue(help_.stdout.startswith("Usage: tovel-run [--lpt N]... [--com N]... [--] PROGRAM"))
        for status in ("125", "126", "127"):
            self.assertIn(status, help_.stdout)
        version = run("--version")
        self.assertEqual((version.returncode, version.stdout), (0, f"tovel-run {VERSION}\n"))

    def test_bad_input_gets_one_line_and_status_125(self):
        cases = [
            ((), "no program to run"),
            (("--lpt",), "--lpt needs an adapter number"),
            (("--lpt", "1"), "no program to run"),
            (("true",), "no adapter named"),
            (("--lpt", "0", "true"), "--lpt takes 1 to 3, not '0'"),
            (("--lpt", "4", "true"), "--lpt takes 1 to 3, not '4'"),
            (("--lpt", "11", "true"), "--lpt takes 1 to 3, not '11'"),
            (("--lpt=", "true"), "--lpt takes 1 to 3, not ''"),
            (("--com", "5", "true"), "--com takes 1 to 4, not '5'"),
            (("--com=-1", "true"), "--com takes 1 to 4, not '-1'"),
            (("--lptx", "1", "true"), "unknown option '--lptx'"),
            (("-l", "1", "true"), "unknown option '-l'"),
            (("--lpt", "1", "--bogus", "true"), "unknown option '--bogus'"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                result = run(*args)
                self.assertEqual(result.returncode, FAILED)
                self.assertEqual(result.stdout, "")
                self.assertEqual(result.stderr.count("\n"), 1, result.stderr)
                self.assertIn(message, result.stderr)
                self.assertTrue(result.stderr.startswith("tovel-run: "))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
