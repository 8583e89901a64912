"""The simulated library driven from Python through ctypes, as a user of
another language binds it: loaded by path, functions looked up by name."""
import ctypes
import os
import subprocess
import sys
import tempfile
import unittest

LIBRARY, TOOL = sys.argv[1], sys.argv[2]


def sim(*args):
    return subprocess.run([TOOL, *args], check=True, capture_output=True, text=True).stdout


class CtypesCaller(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        os.environ["TOVEL_SIM_MACHINE"] = os.path.join(cls.tmp.name, "machine")
        cls.tovel = ctypes.CDLL(LIBRARY)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def setUp(self):
        sim("reset")

    def test_drives_the_parallel_port(self):
        base = self.tovel.GetLptBaseAddr(1)
        self.assertEqual(base, 0x378)
        self.tovel.Out(base, 0x02)
        sim("rig", "a", "on")
        self.assertEqual(self.tovel.Inp(base + 1), 0x80)
        self.assertIn("data=0x02", sim("show"))
        self.assertEqual(sim("trace").splitlines(),
                         ["bda 0x08 0x0378", "out 0x378 0x02", "in 0x379 0x80"])

    def test_trace_clear_hands_over_every_cycle_once(self):
        self.tovel.Out(0x378, 0x01)
        self.assertEqual(sim("trace", "--clear").splitlines(), ["out 0x378 0x01"])
        self.assertEqual(sim("trace"), "")

    def test_words_come_back_unsigned(self):
        self.assertEqual(self.tovel.Inpw(0x1234), 65535)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
