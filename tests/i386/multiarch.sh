#!/usr/bin/env bash
# The packages of both architectures side by side, from the .debs:
#   tests/i386/multiarch.sh AMD64_DEBS_DIR I386_DEBS_DIR
# installs libtovel1, libtovel-dev and libtovel-sim1 for amd64 and for
# i386, and tovel-sim, into a clean Debian 12 amd64 root with i386 added
# (tests/packages/lib.sh's root); builds a 64-bit and a 32-bit program
# against the installed libtovel-dev with pkg-config, runs both on the
# installed simulated libraries and checks that each reads what the other
# wrote, and that tovel-sim's trace holds both programs' cycles in order.
# Needs root. Exit status 0 when every check passed.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/packages/lib.sh
. "$here/../packages/lib.sh"
fail() { echo "FAILED multiarch: $*" >&2; exit 1; }
[ $# -eq 2 ] || { echo "usage: multiarch.sh AMD64_DEBS_DIR I386_DEBS_DIR" >&2; exit 2; }
[ "$(id -u)" -eq 0 ] || { echo "multiarch.sh: needs root (chroot)" >&2; exit 2; }

debs=()
for arch_dir in "amd64 $1" "i386 $2"; do
    read -r arch dir <<<"$arch_dir"
    for package in libtovel1 libtovel-dev libtovel-sim1; do
        deb=$(ls "$dir/${package}_"*"_$arch.deb" 2>/dev/null | head -n 1)
        [ -n "$deb" ] || fail "no $package .deb for $arch in $dir"
        debs+=("$deb")
    done
done
deb=$(ls "$1"/tovel-sim_*_amd64.deb 2>/dev/null | head -n 1)
[ -n "$deb" ] || fail "no tovel-sim .deb for amd64 in $1"
debs+=("$deb")

work_dir=$(mktemp -d /tmp/tovel-multiarch.XXXXXX)
root=$work_dir/root
log=$work_dir/root.log
trap 'status=$?; leave_root "$root"; [ $status -ne 0 ] || rm -rf --one-file-system "$work_dir"; exit $status' EXIT

step "A clean Debian 12 root, amd64 and i386"
cache=${TOVEL_CI_CACHE:-/var/cache/tovel-ci}
make_root_tarball "$cache" >/dev/null
enter_root "$root" "$cache"
in_root "$root" dpkg --add-architecture i386
quietly in_root "$root" apt-get update -qq
quietly in_root "$root" apt-get install -y -qq --no-install-recommends gcc-multilib pkg-config

step "Installing both architectures' packages"
mkdir -p "$root/tmp/debs" "$root/tmp/cycles"
cp "${debs[@]}" "$root/tmp/debs/"
in_root "$root" sh -c 'dpkg -i /tmp/debs/*.deb' >> "$log" 2>&1 || true   # apt-get -f install completes it
quietly in_root "$root" apt-get -f install -y -qq
for package in libtovel1:amd64 libtovel1:i386 libtovel-dev:amd64 libtovel-dev:i386 \
    libtovel-sim1:amd64 libtovel-sim1:i386 tovel-sim:amd64; do
    [ "$(in_root "$root" dpkg-query -W -f='${db:Status-Abbrev}' "$package")" = "ii " ] || fail "$package is not installed"
    echo "ok: $package installed"
done

step "A 64-bit and a 32-bit program on one simulated PC"
cp "$here/cycles.c" "$root/tmp/cycles/"
# shellcheck disable=SC2016 # expanded in the root
in_root "$root" sh -c 'cd /tmp/cycles &&
    cc cycles.c -o cycles-amd64 $(pkg-config --cflags --libs tovel) &&
    cc -m32 cycles.c -o cycles-i386 $(PKG_CONFIG_PATH=/usr/lib/i386-linux-gnu/pkgconfig pkg-config --cflags --libs tovel)' ||
    fail "building the programs against libtovel-dev"
for arch in amd64 i386; do
    class=$(in_root "$root" readelf -h "/tmp/cycles/cycles-$arch" | awk '/Class:/ { print $2 }')
    echo "ok: cycles-$arch built ($class)"
done
machine=/tmp/cycles/machine
# on ARCH ARG...: the program for ARCH on its architecture's simulated library.
on() {
    local arch=$1 triplet; shift
    case $arch in amd64) triplet=x86_64-linux-gnu ;; i386) triplet=i386-linux-gnu ;; esac
    in_root "$root" env TOVEL_SIM_MACHINE=$machine LD_LIBRARY_PATH="/usr/lib/$triplet/tovel/sim" \
        "/tmp/cycles/cycles-$arch" "$@"
}
in_root "$root" env TOVEL_SIM_MACHINE=$machine tovel-sim reset
in_root "$root" env TOVEL_SIM_MACHINE=$machine tovel-sim trace --clear >/dev/null
on amd64 out 0x3c
[ "$(on i386 in)" = 0x3c ] || fail "the 32-bit program did not read what the 64-bit one wrote"
on i386 out 0xa5
[ "$(on amd64 in)" = 0xa5 ] || fail "the 64-bit program did not read what the 32-bit one wrote"
echo "ok: each program reads what the other wrote"
cycles=$(in_root "$root" env TOVEL_SIM_MACHINE=$machine tovel-sim trace | grep -E '^(in|out) ')
expected="out 0x378 0x3c
in 0x378 0x3c
out 0x378 0xa5
in 0x378 0xa5"
[ "$cycles" = "$expected" ] || fail "tovel-sim's trace of the port cycles: $cycles"
echo "ok: tovel-sim's trace holds both programs' cycles, in order"

echo
echo "PASSED multiarch ($((SECONDS - stage_start)) s)"
