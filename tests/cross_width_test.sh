#!/usr/bin/env bash
# A 64-bit and a 32-bit process share one simulated machine: what one side
# writes, the other reads, trace and latches alike.
#   tests/cross_width_test.sh BUILD_64 BUILD_32
set -euo pipefail
b64=$1 b32=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
export TOVEL_SIM_MACHINE=$dir/machine

"$b64/tools/tovel-sim/tovel-sim" reset --lpt1 0x278
"$b32/tools/tovel-sim/tovel-sim" status 0x90
python3 -c "import ctypes, sys
lib = ctypes.CDLL('$b64/portlib/sim/libtovel.so.1')
sys.exit(0 if lib.Inp(lib.GetLptBaseAddr(1) + 1) == 0x90 else 1)" || { echo "64-bit caller did not see the 32-bit tool's status"; exit 1; }
"$b64/tools/tovel-sim/tovel-sim" trace --clear >/dev/null
python3 -c "import ctypes; ctypes.CDLL('$b64/portlib/sim/libtovel.so.1').Out(0x278, 0x5a)"
trace=$("$b32/tools/tovel-sim/tovel-sim" trace)
[ "$trace" = "out 0x278 0x5a" ] || { echo "32-bit tool read the trace as: $trace"; exit 1; }
"$b32/tools/tovel-sim/tovel-sim" show | grep -q "data=0x5a" || { echo "32-bit tool misread the data latch"; exit 1; }
# The timer, behind the machine lock: a 32-bit caller's cycle, then a
# 64-bit Delay, both in one timer trace.
"$b64/tools/tovel-sim/tovel-sim" trace --clear >/dev/null
"$b32/tests/port_reader" "$b32/portlib/sim/libtovel.so.1" 0x61 >/dev/null
python3 -c "import ctypes; ctypes.CDLL('$b64/portlib/sim/libtovel.so.1').Delay(100)"
trace=$("$b32/tools/tovel-sim/tovel-sim" trace)
expected="in 0x61 V
bda 0x08 0x0278
in 0x61 V
out 0x61 0x01
out 0x43 0xb8
out 0x42 0x64
out 0x42 0x00"
[ "$(echo "$trace" | head -7 | sed 's/^in 0x61 0x[0-9a-f]*/in 0x61 V/')" = "$expected" ] &&
  echo "$trace" | sed -n 8p | grep -q "^repeat [0-9]*: out 0x43 0x80, in 0x42 " ||
  { echo "32-bit tool read the timer trace as: $trace"; exit 1; }
echo "1 passed, 0 failed: 32-bit and 64-bit processes share one machine, its lock and its timer"
