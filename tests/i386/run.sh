#!/usr/bin/env bash
# The whole system on 32-bit x86, proven in a clean Debian 12 i386 root:
#   tests/i386/run.sh [WORK_DIR]
# copies this checkout (committed or not, ignored files left out) into the
# root (root.sh), builds the Debian packages there with dpkg-buildpackage,
# which runs every test of the tree as Debian's buildds do (Qt, Morvane,
# the rig bench, tovel-run, tovel-sim; warnings are errors, as in the
# README's test command; the emulated PC stage is left to the amd64 host,
# whose QEMU and kernel boot a 64-bit guest), and checks the packages with
# lintian as tests/packages/run.sh does. One build serves both: the README's
# test command would compile the same tree a second time for the same
# tests. The sanitizers' run is amd64's alone: it covers the same code, and
# what only 32-bit x86 runs (stdcall, the 32-bit library) is tested here and
# by the amd64 host's --m32 run. The i386 .debs are left in
# WORK_DIR/debs (default: a new directory in /tmp), the emulated PC's probe
# program for 32-bit x86 (tovel_guest_test, for tests/booted-pc/run.sh
# --probe-program) in WORK_DIR/probe; the root in
# WORK_DIR/root only when a check failed. Runs as root, as CI does, and so
# do the tests. TOVEL_JOBS sets the parallel jobs of the package build
# (default: the processors this process may run on). Exit status 0 when
# every check passed.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
# shellcheck source=tests/i386/root.sh
. "$here/root.sh"
fail() { echo "FAILED i386: $*" >&2; exit 1; }

[ $# -le 1 ] || { echo "usage: run.sh [WORK_DIR]" >&2; exit 2; }
work_dir=${1:-}
[ "$(id -u)" -eq 0 ] || { echo "run.sh: needs root (debootstrap, chroot)" >&2; exit 2; }

"$top/scripts/install-deps" packaging
work_dir=${work_dir:-$(mktemp -d /tmp/tovel-i386.XXXXXX)}
mkdir -p "$work_dir"
work_dir=$(cd "$work_dir" && pwd)
root=$work_dir/root
log=$work_dir/root.log
trap 'status=$?; leave_root "$root"; [ $status -ne 0 ] || rm -rf --one-file-system "$root"; exit $status' EXIT

# timed NAME CMD...: CMD, and how long it took.
timed() {
    local name=$1 start=$SECONDS; shift
    "$@" || fail "$name"
    echo "--- $name: $((SECONDS - start)) s"
}

# in_checkout DIR CMD...: CMD in the root, in the root's copy DIR.
in_checkout() {
    local dir=$1; shift
    in_root "$root" sh -c 'cd "$1" && shift && exec "$@"' sh "$dir" "$@"
}

step "A clean Debian 12 i386 root"
i386_root "$root"

step "The checkout, copied in"
export_tree "$top" "$root/src/package/tovel"

step "The i386 packages, every test run by their build"
quietly in_checkout /src/package/tovel ./scripts/install-deps packaging
quietly in_checkout /src/package/tovel apt-get build-dep -y -qq ./
timed dpkg-buildpackage in_checkout /src/package/tovel \
    sh -c 'DEB_BUILD_OPTIONS="werror parallel=$1" dpkg-buildpackage -us -uc -b > ../build.log 2>&1 ||
        { tail -n 60 ../build.log; exit 1; }' sh "${TOVEL_JOBS:-$(nproc)}"
grep -E '^[0-9]+% tests passed|tests failed out of' "$root/src/package/build.log" || fail "the package build ran no test"
rm -rf "$work_dir/probe" && mkdir -p "$work_dir/probe"
cp "$root"/src/package/tovel/obj-*/tests/emulated-pc/tovel_guest_test "$work_dir/probe/"
rm -rf "$work_dir/debs" && mkdir -p "$work_dir/debs"
cp "$root"/src/package/*.deb "$root"/src/package/*.changes "$root"/src/package/*.buildinfo "$work_dir/debs/"
rm -f "$work_dir"/debs/*-dbgsym_*.deb
for deb in "$work_dir"/debs/*.deb; do dpkg-deb -W --showformat='Built: ${Package} ${Architecture}, Multi-Arch: ${Multi-Arch}\n' "$deb"; done

step "lintian"
lintian_status=0
lintian_output=$(in_root "$root" sh -c 'lintian --fail-on error,warning --display-info /src/package/*.changes' 2>&1) ||
    lintian_status=$?
grep -v 'running with root privileges' <<<"$lintian_output" || true
[ $lintian_status -eq 0 ] || fail "lintian reported errors or warnings"
echo "lintian: no error, no warning"

echo
echo "PASSED i386 ($((SECONDS - stage_start)) s)"
