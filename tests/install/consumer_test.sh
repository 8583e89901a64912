#!/usr/bin/env bash
# Installs the build into a staging prefix, then builds a C consumer against
# the installed header twice - with tovel.pc and with find_package(Tovel) -
# and runs both on a private simulated PC through the installed simulated
# library.
set -euo pipefail
build=$1 c_flags=$2 here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
stage=$work/stage

cmake --install "$build" --prefix "$stage" >/dev/null
pc_dir=$(dirname "$(find "$stage" -name tovel.pc)")
sim_dir=$(dirname "$(find "$stage" -path '*/tovel/sim/libtovel.so.1')")
[ -f "$stage/include/tovel.h" ] || { echo "tovel.h not installed"; exit 1; }
[ -f "$pc_dir/../libtovel.so.1" ] || { echo "hardware library not in <libdir>"; exit 1; }

export TOVEL_SIM_MACHINE=$work/machine
expected="lpt1=0x378 data=0x5a com1=0x3f8"
check() {
  local output
  output=$(LD_LIBRARY_PATH=$sim_dir "$1")
  [ "$output" = "$expected" ] || { echo "$1 printed '$output', expected '$expected'"; exit 1; }
}

# tovel.pc names the stage in plain paths, as pkg-config needs them to tell
# the system's own directories from others.
for variable in prefix:"$stage" libdir:"$(dirname "$pc_dir")" includedir:"$stage/include"; do
  value=$(PKG_CONFIG_PATH=$pc_dir pkg-config --variable="${variable%%:*}" tovel)
  [ "$value" = "${variable#*:}" ] || { echo "tovel.pc: ${variable%%:*}=$value, expected ${variable#*:}"; exit 1; }
done

# shellcheck disable=SC2046,SC2086
cc $c_flags "$here/consumer.c" -o "$work/pc-consumer" \
  $(PKG_CONFIG_PATH=$pc_dir pkg-config --cflags --libs tovel)
check "$work/pc-consumer"

cmake -S "$here/cmake-consumer" -B "$work/cmake-build" -DCMAKE_PREFIX_PATH="$stage" \
  -DCMAKE_C_FLAGS="$c_flags" >/dev/null
cmake --build "$work/cmake-build" >/dev/null
check "$work/cmake-build/consumer"
echo "pkg-config and CMake consumers both ran against the installed library"
