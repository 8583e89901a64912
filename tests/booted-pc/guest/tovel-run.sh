# shellcheck shell=bash
# Sourced by probe.sh in the link PC once morvane is gone and nothing else
# drives LPT1: the emulated PC's probe program, built for this PC's
# architecture, run by the user ham (group lp) through tovel-run --lpt 1 as
# the package installed it. With the kernel's parallel-port driver unloaded
# the program has LPT1's three registers through tovel-run's grant and
# nothing else: every other port reads all ones and takes no write, and no
# capability, iopl(3) or /dev/mem is left to it. Then, as root, Enable and
# Disable on this PC's kernel, as tovel(3) says they behave there.
program=/opt/probe/tovel_guest_test
library=$(dpkg -L libtovel1 | grep '/libtovel\.so\.1$')
# port_byte PORT / set_port_byte PORT VALUE: one byte through /dev/port.
port_byte() { printf '0x%02x' "$(dd if=/dev/port bs=1 skip=$(($1)) count=1 status=none | od -An -tu1)"; }
set_port_byte() { printf %b "\\x$(printf %02x "$2")" | dd of=/dev/port bs=1 seek=$(($1)) count=1 conv=notrunc status=none; }
# gtest_check WHAT FILTER CMD...: the probe program's suites of FILTER, run
# by CMD; the lines it printed of its own, and the failed ones.
gtest_check() {
    local what=$1 filter=$2 output passed
    shift 2
    output=$("$@" "$program" --gtest_filter="$filter" "$library" 2>&1)
    grep -v '^\[\|^Note: \|^$' <<<"$output"
    passed=$(sed -n 's/^\[  PASSED  \] \([0-9]*\) tests\?\.$/\1/p' <<<"$output")
    if ((${passed:-0} > 0)) && ! grep -q '^\[  FAILED  \]' <<<"$output"; then ok "$what: $passed tests passed"
    else bad "$what: $(grep -a '^\[  FAILED  \]\|Failure\|^/' <<<"$output" | tr '\n' ' ' | cut -c1-400)"; fi
}

echo "the kernel: $(uname -rm), $(grep -h '^CONFIG_X86_IOPL_IOPERM\|^# CONFIG_X86_IOPL_IOPERM' "/boot/config-$(uname -r)")"
modprobe -r -q lp ppdev parport_pc
[[ -z $(ls /sys/class/parport 2>/dev/null) ]] && ok "the kernel's parallel-port driver unloaded" ||
    bad "the kernel still drives: $(ls /sys/class/parport)"
useradd --no-create-home --groups lp ham
set_port_byte 0x378 0
set_port_byte 0x3FF 0  # the scratch register of COM1, which the program writes to
gtest_check "ham, tovel-run --lpt 1: LPT1 alone" 'LaunchedWithLpt1*' runuser -u ham -- tovel-run --lpt 1
[[ $(port_byte 0x3FF) == 0x00 ]] && ok "no write reached COM1" || bad "COM1's scratch register: $(port_byte 0x3FF)"
gtest_check "root: Enable and Disable" 'Interrupts*' env
