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
echo "1 passed, 0 failed: 32-bit and 64-bit processes share one machine"
