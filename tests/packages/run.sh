#!/usr/bin/env bash
# The Debian packages, proven the way users get them:
#   tests/packages/run.sh [--work-dir DIR] [--keep]
# builds them from this checkout with dpkg-buildpackage, checks them and the
# .changes with lintian, installs them with dpkg -i and apt-get -f install
# into a clean Debian 12 root (debootstrap --variant=minbase, cached in
# $TOVEL_CI_CACHE, default /var/cache/tovel-ci), and checks there (in-root.sh)
# every program's --help and --version, every manual page, a program built
# against libtovel-dev, Morvane on the simulated PC; runs the emulated PC
# stage of the native build in build/ with the library, Morvane and
# tovel-run that the packages installed; then which files carry a
# right (tovel-run alone may), and that removal and purge leave no file
# behind. Needs root (debootstrap, chroot) and Debian's mirror, the one this
# machine's apt uses. TOVEL_JOBS sets the build's parallel jobs (default:
# all processors). Exit status 0 when every check passed.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
# shellcheck source=tests/packages/lib.sh
. "$here/lib.sh"

work_dir='' keep=false
while (($#)); do
    case $1 in
        --work-dir) work_dir=$2; shift ;;
        --keep) keep=true ;;
        *) echo "run.sh: unknown argument $1" >&2; exit 2 ;;
    esac
    shift
done
[ "$(id -u)" -eq 0 ] || { echo "run.sh: needs root (debootstrap, chroot)" >&2; exit 2; }

"$top/scripts/install-deps" build desktop packaging
work_dir=${work_dir:-$(mktemp -d /tmp/tovel-packages.XXXXXX)}
mkdir -p "$work_dir"
work_dir=$(cd "$work_dir" && pwd)
root=$work_dir/root
log=$work_dir/root.log
cache=${TOVEL_CI_CACHE:-/var/cache/tovel-ci}
trap 'status=$?; leave_root "$root"; $keep || [ $status -ne 0 ] || rm -rf --one-file-system "$work_dir"; exit $status' EXIT

step "Building the packages"
build_packages "$top" "$work_dir/src" "${TOVEL_JOBS:-auto}"
changes=$(ls "$work_dir"/src/*.changes)
mapfile -t debs < <(ls "$work_dir"/src/*.deb | grep -v -- '-dbgsym_')
packages=()
for deb in "${debs[@]}"; do packages+=("$(dpkg-deb -f "$deb" Package)"); done
echo "Built: ${packages[*]}"

step "lintian"
lintian_status=0
lintian_output=$(lintian --fail-on error,warning --display-info "$changes" 2>&1) || lintian_status=$?
grep -v 'running with root privileges' <<<"$lintian_output" || true
[ $lintian_status -eq 0 ] || fail "lintian reported errors or warnings"
echo "lintian: no error, no warning"

step "A clean Debian 12 root"
enter_root "$root" "$cache"

step "Installing the packages"
# Their dependencies first, so that what is there before the packages and
# after their purge can be compared file by file.
quietly in_root "$root" apt-get satisfy -y -qq "$(foreign_dependencies "${debs[@]}")"
snapshot "$root" > "$work_dir/files-before"
rights "$root" > "$work_dir/rights-before"
mkdir -p "$root/tmp/debs"
cp "${debs[@]}" "$root/tmp/debs/"
in_root "$root" sh -c 'dpkg -i /tmp/debs/*.deb' >> "$log" 2>&1 || true   # apt-get -f install completes it
quietly in_root "$root" apt-get -f install -y -qq
for package in "${packages[@]}"; do
    [ "$(in_root "$root" dpkg-query -W -f='${db:Status-Abbrev}' "$package")" = "ii " ] ||
        fail "$package is not installed"
done
echo "Installed: ${packages[*]}"

step "Checks in the installed root"
cp "$here/in-root.sh" "$root/tmp/in-root.sh"
mkdir -p "$root/tmp/consumer"
cp -r "$top/tests/install/consumer.c" "$top/tests/install/cmake-consumer" "$root/tmp/consumer/"
in_root "$root" bash /tmp/in-root.sh "${packages[@]}"

# The proof on a real PC, made with what the packages installed: the
# emulated PC stage of the native build (scripts/run-tests makes it), with
# the library, Morvane and tovel-run taken from the root.
step "The emulated PC, with the installed library and programs"
if [ -f "$top/build/CTestTestfile.cmake" ]; then
    TOVEL_GUEST_INSTALLED_ROOT=$root ctest --test-dir "$top/build" --output-on-failure -L emulated-pc ||
        fail "the emulated PC stage with the installed packages"
else
    fail "no native build in $top/build for the emulated PC stage: run scripts/run-tests first"
fi

step "Rights"
check_rights "$root" "$work_dir/rights-before" "${packages[@]}"
if printf '%s\n' "${packages[@]}" | grep -qx tovel-run; then
    check_tovel_run_postinst "$root" "$(basename "$(printf '%s\n' "${debs[@]}" | grep /tovel-run_)")"
fi

step "Removal and purge"
check_removal "$root" "$work_dir/files-before" "${packages[@]}"

echo
echo "PASSED packages ($(elapsed))"
