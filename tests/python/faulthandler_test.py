"""Guarded reads and writes from Python through ctypes, with Python's own
fault handler (faulthandler) installed before or after the library's first
use: guarded faults give -1 and never reach it, other faults still do."""
import ctypes
import signal
import subprocess
import sys
import textwrap
import unittest

LIBRARY = sys.argv[1]

BIND = textwrap.dedent(f"""
    import ctypes, faulthandler, sys
    tovel = ctypes.CDLL({LIBRARY!r})
    for name in ("Peek", "Peekw"):
        getattr(tovel, name).argtypes = [ctypes.c_ssize_t]
    for name in ("Poke", "Pokew"):
        getattr(tovel, name).argtypes = [ctypes.c_ssize_t, ctypes.c_int32]
    def guarded_faults():
        assert tovel.Peek(0) == 0xFFFF
        assert tovel.Peekw(0) == -1
        assert tovel.Poke(0, 1) == -1
        assert tovel.Pokew(8, 1) == -1
""")


def run(script):
    return subprocess.run([sys.executable, "-c", BIND + textwrap.dedent(script)],
                          capture_output=True, text=True, timeout=60)


class Faulthandler(unittest.TestCase):
    def test_guarded_faults_never_reach_it(self):
        for order in ("faulthandler.enable(); guarded_faults()",
                      "guarded_faults(); faulthandler.enable(); guarded_faults()"):
            with self.subTest(order=order):
                done = run(order + "\nprint('survived')")
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertEqual(done.stdout, "survived\n")
                self.assertNotIn("Fatal Python error", done.stderr)

    def test_other_faults_still_reach_it_once(self):
        for order in ("faulthandler.enable(); guarded_faults()",
                      "guarded_faults(); faulthandler.enable(); guarded_faults()"):
            with self.subTest(order=order):
                done = run(order + "\nctypes.string_at(1)")
                self.assertEqual(done.returncode, -signal.SIGSEGV, done.stderr)
                self.assertEqual(done.stderr.count("Fatal Python error: Segmentation fault"), 1,
                                 done.stderr)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
