#!/usr/bin/env bash
# The Debian packages, proven with Debian's own tools:
#   tests/packages/run.sh [--work-dir DIR] [--keep]
# builds them from this checkout with dpkg-buildpackage, and again as the
# version before for the upgrade test; checks them with lintian; runs
# their autopkgtests (debian/tests) against the built .debs in a clean
# Debian 12 root (debootstrap --variant=minbase, cached in $TOVEL_CI_CACHE,
# default /var/cache/tovel-ci); runs the emulated PC stage of the native
# build in build/ with the library, Morvane and tovel-run installed there;
# checks what neither tool does: which files carry a right (tovel-run
# alone may), a local dpkg-statoverride kept on install and upgrade, the
# message when setcap fails; and has piuparts install, upgrade from the
# version before, remove and purge them in a clean root of its own. Needs
# root (debootstrap, chroot) and Debian's mirror, the one this machine's
# apt uses. TOVEL_JOBS sets the build's parallel jobs (default: all
# processors). Exit status 0 when every check passed.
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
# piuparts runs in the background; on a failure it is let finish, so that
# it takes its own root down (killed, it would leave that root mounted).
piuparts_pid=''
# shellcheck disable=SC2154 # status is the trap's own
trap 'status=$?; [ -z "$piuparts_pid" ] || wait "$piuparts_pid" || true; leave_root "$root"; $keep || [ $status -ne 0 ] || rm -rf --one-file-system "$work_dir"; exit $status' EXIT

step "Building the packages"
export_tree "$top" "$work_dir/build/tovel"
build_packages "$work_dir/build/tovel" "${TOVEL_JOBS:-auto}" "$work_dir/debs"
debs=() packages=()
for deb in "$work_dir"/debs/*.deb; do
    [[ $deb == *-dbgsym_* ]] && continue
    debs+=("$deb") packages+=("$(dpkg-deb -f "$deb" Package)")
done
version=$(dpkg-deb -f "${debs[0]}" Version)
echo "Built: ${packages[*]} $version"

# The version before, for the upgrade test: this same tree packaged under a
# version that sorts just below (~ sorts before anything). It takes the
# maintainer scripts through their upgrade path (old version given, files
# replaced, the system user and the statoverride already there) without a
# second compilation; the commit before would cost one and carry the same
# version, which dpkg would only reinstall.
previous=$version~previous
build_packages "$work_dir/build/tovel" "${TOVEL_JOBS:-auto}" "$work_dir/previous" "$previous"
(cd "$work_dir/previous" && dpkg-scanpackages --multiversion . > Packages 2>/dev/null)
echo "Built: the same packages as $previous"

step "lintian"
lintian_status=0
lintian_output=$(lintian --fail-on error,warning --display-info "$work_dir"/debs/*.changes 2>&1) || lintian_status=$?
grep -v 'running with root privileges' <<<"$lintian_output" || true
[ $lintian_status -eq 0 ] || fail "lintian reported errors or warnings"
echo "lintian: no error, no warning"

step "piuparts: install, upgrade from $previous, removal and purge (in the background)"
tarball=$(make_root_tarball "$cache")
echo "Clean Debian 12 roots from $tarball"
# piuparts writes its root's sources itself: bookworm from its mirror, the
# other suites as further lines, and the version before as a local
# repository, so that its upgrade test runs (our packages are then known).
mapfile -t other_suites < <(awk '$3 != "bookworm"' "$cache/sources.list")
# systemd, which dh_installsysusers' dependency brings in, leaves its own
# directories when piuparts purges it with our packages (piuparts.debian.org
# ignores the same).
systemd_leftovers=(/root/.ssh/ /var/cache/private/ /var/lib/private/ /var/log/private/
                   /var/lib/systemd/coredump/ /var/lib/systemd/pstore/)
rm -f "$work_dir/piuparts.log"   # piuparts adds to it
piuparts --basetgz "$tarball" --distribution bookworm --mirror "$(main_mirror < "$cache/sources.list") main" \
    "${other_suites[@]/#/--extra-repo=}" "${systemd_leftovers[@]/#/--ignore=}" \
    --bindmount "$work_dir/previous" --extra-repo "deb [trusted=yes] file://$work_dir/previous ./" \
    --log-file "$work_dir/piuparts.log" "${debs[@]}" > /dev/null 2>&1 &
piuparts_pid=$!

step "autopkgtest in a clean Debian 12 root"
enter_root "$root" "$cache"
# The tests read their own scripts and sources from the tree, not a built one.
export_tree "$top" "$work_dir/tests/tovel"
rm -rf "$work_dir/autopkgtest"
autopkgtest --no-built-binaries --output-dir "$work_dir/autopkgtest" \
    "$work_dir/tests/tovel/" "${debs[@]}" -- chroot "$root" > "$work_dir/autopkgtest.log" 2>&1 ||
    { tail -n 60 "$work_dir/autopkgtest.log"; fail "autopkgtest (whole log: $work_dir/autopkgtest.log)"; }
sed 's/^/  /' "$work_dir/autopkgtest/summary"

# The proof on a real PC, made with what the packages installed: the
# emulated PC stage of the native build (scripts/run-tests makes it), with
# the library, Morvane and tovel-run taken from the root: its main PC, whose
# steps take every route and right; the PCs of two processors and of a
# second card run the same library code, proven with the build's own.
step "The emulated PC, with the installed library and programs"
[ -f "$top/build/CTestTestfile.cmake" ] ||
    fail "no native build in $top/build for the emulated PC stage: run scripts/run-tests first"
TOVEL_GUEST_INSTALLED_ROOT=$root ctest --test-dir "$top/build" --output-on-failure -R '^emulated_pc$' ||
    fail "the emulated PC stage with the installed packages"

step "Rights"
check_rights "$root" "${packages[@]}"
if printf '%s\n' "${packages[@]}" | grep -qx tovel-run; then
    tovel_run_deb=$(printf '%s\n' "${debs[@]}" | grep '/tovel-run_')
    check_statoverride "$root" "$work_dir"/previous/tovel-run_*.deb "$tovel_run_deb"
    check_setcap_failure "$root" "$tovel_run_deb"
fi
leave_root "$root"

step "piuparts"
piuparts_status=0
wait $piuparts_pid || piuparts_status=$?
piuparts_pid=''
if [ $piuparts_status -ne 0 ]; then
    grep -E -A8 '^[0-9ms.]+ ERROR: FAIL' "$work_dir/piuparts.log" | grep -v DEBUG | head -n 40
    fail "piuparts (whole log: $work_dir/piuparts.log)"
fi
grep -E '^[0-9ms.]+ INFO: PASS' "$work_dir/piuparts.log" | sed 's/^[0-9ms.]* INFO: /  /'

echo
echo "PASSED packages ($((SECONDS - stage_start)) s)"
