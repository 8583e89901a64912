"""tovel-sim, the simulated PC's command line, run as a user runs it, and
the machine files that it and the library refuse.

usage: tovel_sim_test.py TOVEL_SIM VERSION PORT_READER LIBRARY
"""
import os
import shutil
import stat
import struct
import subprocess
import sys
import tempfile
import time
import unittest

TOOL, VERSION, PORT_READER, LIBRARY = sys.argv[1:5]


class Machine(unittest.TestCase):
    """A private machine file per test."""

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.path = os.path.join(self.tmp.name, "machine")
        self.env = {"PATH": os.environ.get("PATH", ""), "TOVEL_SIM_MACHINE": self.path}

    def tearDown(self):
        self.tmp.cleanup()

    def run_tool(self, *args, env=None):
        return subprocess.run([TOOL, *args], capture_output=True, text=True, env=env or self.env)

    def ok(self, *args):
        result = self.run_tool(*args)
        self.assertEqual(result.returncode, 0, result.stderr)
        return result.stdout

    def show(self):
        return dict(word.split("=", 1) for line in self.ok("show").splitlines()
                    for word in line.replace(": ", " ").split() if "=" in word)


class Commands(Machine):
    def test_a_new_machine_has_lpt1_and_com1(self):
        state = self.show()
        self.assertEqual((state["lpt1"], state["com1"], state["lpt2"], state["com2"]), ("0x378", "0x3f8", "0", "0"))
        self.assertEqual((state["data"], state["status"], state["interrupts"]), ("0x00", "0x00", "enabled"))
        self.assertEqual(stat.S_IMODE(os.stat(self.path).st_mode), 0o600)

    def test_reset_records_the_given_adapters(self):
        self.ok("reset", "--lpt1", "0x3bc", "--lpt3", "0x278", "--com1", "0", "--com4", "0x2E8")
        state = self.show()
        self.assertEqual((state["lpt1"], state["lpt2"], state["lpt3"]), ("0x3bc", "0", "0x278"))
        self.assertEqual((state["com1"], state["com4"]), ("0", "0x2e8"))

    def test_status_sets_the_whole_register(self):
        for byte in ("0x00", "0x90", "0xff", "0x6f", "7"):
            self.ok("status", byte)
            self.assertEqual(int(self.show()["status"], 16), int(byte, 0))

    def test_rigs_drive_their_carrier_lines(self):
        cases = [(("a", "on"), 0x80), (("b", "on"), 0x90), (("a", "off"), 0x10), (("b", "off"), 0x00)]
        for args, status in cases:
            self.ok("rig", *args)
            self.assertEqual(int(self.show()["status"], 16), status, args)
        self.ok("rig", "a", "on")
        self.assertIn("rig A: receiving=yes keyed=no", self.ok("show"))

    def test_trace_starts_empty_and_clears(self):
        self.assertEqual(self.ok("trace"), "")
        self.assertEqual(self.ok("trace", "--clear"), "")


class BadInput(Machine):
    CASES = [
        ("unknown command", ["frobnicate"]),
        ("no command", []),
        ("address above 0xFFFF", ["reset", "--lpt1", "0x10000"]),
        ("adapter that does not exist", ["reset", "--lpt4", "0x378"]),
        ("missing address", ["reset", "--lpt1"]),
        ("not a number", ["reset", "--com1", "0x3g8"]),
        ("byte over 0xFF", ["status", "0x100"]),
        ("negative byte", ["status", "-1"]),
        ("no rig c", ["rig", "c", "on"]),
        ("neither on nor off", ["rig", "a", "maybe"]),
        ("extra argument", ["show", "now"]),
        ("trace option", ["trace", "--all"]),
        ("trace --last without a count", ["trace", "--last"]),
        ("trace --last and --clear", ["trace", "--last", "5", "--clear"]),
        ("trace --last beyond what is kept", ["trace", "--last", "196609"]),
    ]

    def test_gets_one_line_exit_2_and_changes_nothing(self):
        self.ok("reset", "--lpt1", "0x278")
        self.ok("status", "0x90")
        before = self.ok("show")
        for name, args in self.CASES:
            with self.subTest(name):
                result = self.run_tool(*args)
                self.assertEqual(result.returncode, 2)
                self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)
                self.assertTrue(result.stderr.startswith("tovel-sim: "), result.stderr)
                self.assertEqual(self.ok("show"), before)

    def refused(self, content):
        with open(self.path, "wb") as f:
            f.write(content)
        result = self.run_tool("status", "0x90")
        self.assertEqual(result.returncode, 2)
        self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)
        with open(self.path, "rb") as f:
            self.assertEqual(f.read(), content)
        return result.stderr

    def test_a_file_that_is_no_machine_is_left_alone(self):
        self.assertIn("not a simulated PC", self.refused(b"precious data, not a machine\n" * 10))

    def test_a_machine_of_another_layout_version_is_refused(self):
        self.ok("show")
        with open(self.path, "rb") as f:
            content = bytearray(f.read())
        content[8:12] = struct.pack("<I", 99)
        self.assertIn("layout version 99", self.refused(bytes(content)))

    def test_a_zero_filled_file_of_a_machines_size_is_left_alone(self):
        # A machine is built whole before it gets its name, so a file
        # without its header is somebody's data, never a machine to rebuild.
        self.ok("show")
        size = os.path.getsize(self.path)
        self.assertIn("not a simulated PC", self.refused(bytes(size)))

    def test_a_truncated_machine_is_refused(self):
        self.ok("show")
        with open(self.path, "rb") as f:
            content = f.read()[:4096]
        self.assertIn("wrong size", self.refused(content))


class LostUnderARunningProgram(Machine):
    """A machine file that shrinks or loses its blocks while it is in use."""

    LINE = ": the machine file shrank or lost blocks under this program; no machine attached\n"

    def test_a_command_gets_one_line_and_status_2(self):
        self.ok("show")
        # A trace longer than a pipe holds: the command waits to write the
        # rest with the machine mapped, and clears the trace after it.
        subprocess.run([PORT_READER, LIBRARY, "0x379", "70000"], env=self.env, check=True, capture_output=True)
        command = subprocess.Popen([TOOL, "trace", "--clear"], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   env=self.env, text=True)
        command.stdout.read(1)
        time.sleep(0.2)
        os.truncate(self.path, 0)
        out, err = command.communicate()
        self.assertEqual(command.returncode, 2)
        self.assertEqual(err, "tovel-sim: %s: the machine file shrank or lost blocks (remove it, and restart the "
                              "programs using it, to start afresh)\n" % self.path)

    def in_a_full_file_system(self, script):
        """Runs `script` (sh; $0 the directory, $1 port_reader, $2 the library) in a
        file system of its own just large enough for a machine; gives stdout, stderr."""
        if not shutil.which("unshare") or not shutil.which("fallocate") or subprocess.run(
                ["unshare", "-rm", "mount", "-t", "tmpfs", "-o", "size=1M", "none", self.tmp.name],
                capture_output=True).returncode != 0:
            self.skipTest("cannot mount a small file system here")
        self.ok("show")
        size_kib = os.path.getsize(self.path) // 1024 + 512
        script = """
            set -e
            mount -t tmpfs -o size=%dk none "$0"
            cd "$0"
            export TOVEL_SIM_MACHINE="$0/machine"
            "$1" "$2" 0x379 >/dev/null
        """ % size_kib + script
        result = subprocess.run(["unshare", "-rm", "sh", "-c", script, self.tmp.name, PORT_READER, LIBRARY],
                                capture_output=True, text=True)
        return result.stdout, result.stderr

    def test_blocks_lost_under_a_running_program_leave_it_without_a_machine(self):
        # A hole punched in the trace while the program records into it,
        # and the file system then filled: the hole cannot be filled again.
        # The program is stopped meanwhile, once it has mapped the machine,
        # so that it cannot fill the hole before the file system is full,
        # however slowly the shell runs.
        out, err = self.in_a_full_file_system("""
            "$1" "$2" 0x379 20000000 &
            i=0
            until grep -q "$0/machine" /proc/$!/maps || [ $i -ge 200 ]; do sleep 0.05; i=$((i + 1)); done
            kill -STOP $!
            fallocate -p -o 512KiB -l 2MiB machine
            dd if=/dev/zero of=filler bs=64k 2>/dev/null || true
            kill -CONT $!
            wait $! || echo "status $?"
        """)
        self.assertEqual(out, "255 0\n", err)
        self.assertEqual(err, "libtovel (simulated PC)" + self.LINE)

    def test_a_hole_hidden_by_blocks_past_the_end_is_refused_on_a_full_file_system(self):
        out, err = self.in_a_full_file_system("""
            fallocate -p -o 512KiB -l 64KiB machine
            fallocate -n -o "$(stat -c %s machine)" -l 64KiB machine
            dd if=/dev/zero of=filler bs=64k 2>/dev/null || true
            "$1" "$2" 0x379 || echo "status $?"
        """)
        self.assertEqual(out, "255 0\n", err)
        self.assertIn("/machine: cannot allocate the machine file's blocks: No space left on device", err)
        self.assertEqual(len(err.splitlines()), 1, err)


class DefaultMachine(Machine):
    """Without TOVEL_SIM_MACHINE: the runtime directory, else a private one."""

    def env_without_machine(self, **extra):
        env = {"PATH": os.environ.get("PATH", ""), "TMPDIR": self.tmp.name}
        env.update(extra)
        return env

    def test_lives_in_the_runtime_directory(self):
        runtime = os.path.join(self.tmp.name, "run")
        os.mkdir(runtime, 0o700)
        result = self.run_tool("path", env=self.env_without_machine(XDG_RUNTIME_DIR=runtime))
        self.assertEqual(result.stdout.strip(), os.path.join(runtime, "tovel-sim.machine"))

    def test_else_in_a_private_directory_that_is_made_and_checked(self):
        private = os.path.join(self.tmp.name, "tovel-%d" % os.getuid())
        result = self.run_tool("path", env=self.env_without_machine())
        self.assertEqual(result.stdout.strip(), os.path.join(private, "machine"))
        self.assertEqual(stat.S_IMODE(os.stat(private).st_mode), 0o700)

        os.chmod(private, 0o755)
        result = self.run_tool("show", env=self.env_without_machine())
        self.assertEqual(result.returncode, 2)
        self.assertIn("open to other users", result.stderr)

    def test_a_planted_symlink_is_not_followed(self):
        elsewhere = os.path.join(self.tmp.name, "elsewhere")
        os.mkdir(elsewhere, 0o700)
        os.symlink(elsewhere, os.path.join(self.tmp.name, "tovel-%d" % os.getuid()))
        result = self.run_tool("show", env=self.env_without_machine())
        self.assertEqual(result.returncode, 2)
        self.assertEqual(os.listdir(elsewhere), [])

        target = os.path.join(self.tmp.name, "target")
        os.symlink(target, self.path)
        result = self.run_tool("show")
        self.assertEqual(result.returncode, 2)
        self.assertFalse(os.path.exists(target))


class HelpAndVersion(Machine):
    def test_print_and_exit_0_without_touching_the_machine(self):
        for args, first_line in ((["--help"], "usage: tovel-sim COMMAND [ARGS]"),
                                 (["--version"], "tovel-sim " + VERSION)):
            with self.subTest(args[0]):
                result = self.run_tool(*args)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stdout.splitlines()[0], first_line)
                self.assertEqual(result.stderr, "")
                self.assertFalse(os.path.exists(self.path))

    def test_help_tells_the_trace_format_and_the_exit_statuses(self):
        text = self.ok("--help")
        for part in ("in PORT BYTE", "repeat N: CYCLE, CYCLE", "dropped N", "Exit status: 0", "--version"):
            self.assertIn(part, text)

    def test_output_that_cannot_be_written_is_status_1(self):
        with open("/dev/full", "w") as full:
            result = subprocess.run([TOOL, "--help"], stdout=full, stderr=subprocess.PIPE, text=True, env=self.env)
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stderr, "tovel-sim: cannot write the output: No space left on device\n")


class MachineFile(Machine):
    """The machine file is the user's own, whole, allocated, and never written over."""

    def refused_unchanged(self, why):
        """tovel-sim and the library both refuse the file, in one line, and leave it as it was."""
        with open(self.path, "rb") as f:
            before = f.read()
        result = self.run_tool("status", "0x90")
        self.assertEqual(result.returncode, 2)
        self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)
        self.assertIn(why, result.stderr)
        library = subprocess.run([PORT_READER, LIBRARY, "0x379"], capture_output=True, text=True, env=self.env)
        self.assertEqual(library.returncode, 0, library.stderr)
        self.assertEqual(library.stdout, "255 0\n")  # as a PC with nothing attached
        lines = library.stderr.splitlines()
        self.assertEqual(len(lines), 1, library.stderr)
        self.assertTrue(lines[0].startswith("libtovel (simulated PC): %s: %s" % (self.path, why)), lines[0])
        self.assertTrue(lines[0].endswith("; no machine attached"), lines[0])
        with open(self.path, "rb") as f:
            self.assertEqual(f.read(), before)

    def test_a_new_machine_is_made_whole_with_nothing_left_beside_it(self):
        self.ok("show")
        self.assertEqual(os.listdir(self.tmp.name), ["machine"])
        self.assertEqual(stat.S_IMODE(os.stat(self.path).st_mode), 0o600)
        library = subprocess.run([PORT_READER, LIBRARY, "0x379"], capture_output=True, text=True, env=self.env)
        self.assertEqual((library.stdout, library.stderr), ("0 888\n", ""))

    def test_a_file_others_may_write_is_refused(self):
        self.ok("show")
        for mode in (0o620, 0o602, 0o666):
            with self.subTest(oct(mode)):
                os.chmod(self.path, mode)
                self.refused_unchanged("writable by group or others; refusing to use it (chmod go-w it)")

    @unittest.skipUnless(os.geteuid() == 0, "only root can give a file to another user")
    def test_another_users_machine_is_refused(self):
        self.ok("show")
        os.chown(self.path, 65534, -1)
        self.refused_unchanged("owned by another user (uid 65534); refusing to use it")

    def test_an_empty_file_is_left_alone(self):
        open(self.path, "wb").close()
        self.refused_unchanged("not a simulated PC machine file")

    def test_a_name_holding_control_characters_is_told_in_one_line(self):
        self.env["TOVEL_SIM_MACHINE"] = os.path.join(self.tmp.name, "new\nline", "machine")
        result = self.run_tool("show")
        self.assertEqual(result.returncode, 2)
        self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)
        self.assertIn("new\\nline", result.stderr)
        result = self.run_tool("status", "0x9\n0")
        self.assertEqual(result.stderr, "tovel-sim: not a number: '0x9\\n0' (status byte)\n")
        result = self.run_tool("rig", "\x1b[0m", "on")
        self.assertEqual(result.stderr, "tovel-sim: no rig '\\x1b[0m' (a or b)\n")

    def test_on_a_full_file_system_a_sparse_or_new_machine_gets_a_message(self):
        # A file system of 1 MB of its own, in a mount namespace.
        if not shutil.which("unshare") or subprocess.run(
                ["unshare", "-rm", "mount", "-t", "tmpfs", "-o", "size=1M", "none", self.tmp.name],
                capture_output=True).returncode != 0:
            self.skipTest("cannot mount a small file system here")
        self.ok("show")
        with open(self.path, "rb") as f:
            header = f.read(4096)
        size = os.path.getsize(self.path)
        script = """
            set -e
            mount -t tmpfs -o size=1M none "$0"
            cd "$0"
            cat > header
            truncate -s "$1" sparse && chmod 600 sparse
            dd if=header of=sparse conv=notrunc status=none
            for name in sparse new; do
                TOVEL_SIM_MACHINE="$0/$name" "$2" status 0x90 || echo "status $?"
                TOVEL_SIM_MACHINE="$0/$name" "$3" "$4" 0x379 || echo "status $?"
            done
        """
        result = subprocess.run(["unshare", "-rm", "sh", "-c", script, self.tmp.name, str(size), TOOL,
                                 PORT_READER, LIBRARY], input=header, capture_output=True)
        out, err = result.stdout.decode(), result.stderr.decode()
        self.assertEqual(out.splitlines(), ["status 2", "255 0", "status 2", "255 0"], err)
        for name in ("sparse", "new"):
            self.assertIn("%s/%s: cannot allocate the machine file's blocks: No space left on device" %
                          (self.tmp.name, name), err)
        self.assertEqual(len(err.splitlines()), 4, err)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
