"""tovel-run's command line as a user meets it, up to where rights begin:
help, version, every bad input with its one line and status 125, and who
the caller is in a user namespace.
(What it grants and to whom is proven inside the emulated PC.)

usage: tovel_run_test.py TOVEL_RUN VERSION
"""
import grp
import os
import pwd
import shutil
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
            # What it echoes is escaped: one line, and nothing for the terminal.
            (("--lpt", "1\n\x1b[0m", "true"), "--lpt takes 1 to 3, not '1\\n\\x1b[0m'"),
            (("--com=\x1b]0;title\x07\\", "true"), "--com takes 1 to 4, not '\\x1b]0;title\\x07\\\\'"),
            (("--lpt\n1", "true"), "unknown option '--lpt\\n1'"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                result = run(*args)
                self.assertEqual(result.returncode, FAILED)
                self.assertEqual(result.stdout, "")
                self.assertEqual(result.stderr.count("\n"), 1, result.stderr)
                self.assertIn(message, result.stderr)
                self.assertTrue(result.stderr.startswith("tovel-run: "))
                self.assertNotIn("\x1b", result.stderr)

    def test_uid_0_of_a_user_namespace_is_not_root(self):
        # Mapped to root there, the caller is still the user it is outside,
        # with the groups the system gives that user.
        if not shutil.which("unshare") or subprocess.run(["unshare", "-r", "true"]).returncode != 0:
            self.skipTest("no user namespace here")
        result = subprocess.run(["unshare", "-r", TOOL, "--lpt", "1", "true"], capture_output=True, text=True)
        user = pwd.getpwuid(os.getuid())
        try:
            in_lp = user.pw_name in grp.getgrnam("lp").gr_mem or user.pw_gid == grp.getgrnam("lp").gr_gid
        except KeyError:
            in_lp = False
        self.assertEqual(result.returncode, FAILED)
        self.assertEqual(result.stderr.count("\n"), 1, result.stderr)
        if in_lp:
            self.assertIn("runs in a user namespace, where the kernel grants neither ports nor /dev/mem",
                          result.stderr)
        else:
            self.assertIn(f"LPT1 needs group lp, which you are not in: sudo adduser {user.pw_name} lp",
                          result.stderr)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
