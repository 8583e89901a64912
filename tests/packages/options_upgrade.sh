#!/usr/bin/env bash
# An operator's edited options file across an upgrade, as apt runs one
# where nobody can answer a question (stdin closed, no terminal):
#   tests/packages/options_upgrade.sh OLD_DEBS NEW_DEBS [WORK_DIR]
# installs the packages of OLD_DEBS into a clean Debian 12 root (as
# tests/packages/run.sh makes it), edits /etc/default/morvane as an operator
# would (the MORVANE_OPTIONS line and a comment of their own), upgrades to
# NEW_DEBS with apt-get and checks that no conffile question stopped it,
# that the operator's MORVANE_OPTIONS line is the one in force, and, where
# the new file is not the old one, that the old file is kept whole as
# /etc/default/morvane.dpkg-old; that the file is morvaned's now; then
# removes the window's package, as a link PC without a desktop does, and
# checks that the service and its options stay and no Qt library is left.
# Runs as root (chroot). Exit status 0 when every check passed.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/packages/lib.sh
. "$here/lib.sh"
fail() { echo "FAILED options upgrade: $*" >&2; exit 1; }

[ $# -ge 2 ] && [ $# -le 3 ] || { echo "usage: options_upgrade.sh OLD_DEBS NEW_DEBS [WORK_DIR]" >&2; exit 2; }
old=$(cd "$1" && pwd) new=$(cd "$2" && pwd)
[ "$(id -u)" -eq 0 ] || { echo "options_upgrade.sh: needs root (chroot)" >&2; exit 2; }
work_dir=${3:-$(mktemp -d /tmp/tovel-options-upgrade.XXXXXX)}
mkdir -p "$work_dir"
root=$work_dir/root log=$work_dir/root.log
cache=${TOVEL_CI_CACHE:-/var/cache/tovel-ci}
trap 'leave_root "$root"' EXIT

# debs DIR: the .debs of DIR that a link PC installs, as paths in the root.
debs() {
    local deb
    for deb in "$1"/*.deb; do
        case $(dpkg-deb -f "$deb" Package) in libtovel1 | morvane | morvaned) echo "/debs/$(basename "$1")/$(basename "$deb")" ;; esac
    done
}

make_root_tarball "$cache" >/dev/null
enter_root "$root" "$cache"
mkdir -p "$root/debs/old" "$root/debs/new"
cp "$old"/*.deb "$root/debs/old/" && cp "$new"/*.deb "$root/debs/new/"
rm -rf "$root/debs/old/"*-dbgsym_* "$root/debs/new/"*-dbgsym_*

step "Installed: $(cd "$root/debs/old" && ls morvane_*.deb)"
# shellcheck disable=SC2046
quietly in_root "$root" apt-get install -y -qq --no-install-recommends $(debs "$root/debs/old") </dev/null
options=$root/etc/default/morvane
sed -i 's/^MORVANE_OPTIONS=.*/MORVANE_OPTIONS="--time-out 240 --lpt 2"/' "$options"
echo "# LPT2 since the card went in (operator)" >> "$options"
cp "$options" "$work_dir/edited"

step "Upgraded to: $(cd "$root/debs/new" && ls morvane_*.deb), stdin closed"
status=0
# shellcheck disable=SC2046
in_root "$root" apt-get install -y -q --no-install-recommends $(debs "$root/debs/new") </dev/null \
    > "$work_dir/upgrade.log" 2>&1 || status=$?
grep -E 'conffile|Configuration file|dpkg-old' "$work_dir/upgrade.log" || true
[ $status -eq 0 ] || { tail -n 20 "$work_dir/upgrade.log"; fail "apt-get install exited with $status"; }
! grep -q 'end of file on stdin at conffile prompt' "$work_dir/upgrade.log" || fail "a conffile question stopped the upgrade"
in_root "$root" dpkg-query -W -f='${Status} ${Version}\n' morvane | grep -q '^install ok installed ' ||
    fail "morvane is not installed after the upgrade: $(in_root "$root" dpkg-query -W -f='${Status}' morvane)"
in_root "$root" dpkg-query -W -f='${Version}\n' morvane

in_force=$(env -i bash -c 'set -a; . "$1"; printf %s "$MORVANE_OPTIONS"' options "$options")
[ "$in_force" = "--time-out 240 --lpt 2" ] || fail "MORVANE_OPTIONS is '$in_force' after the upgrade, not the operator's"
echo "ok: the operator's MORVANE_OPTIONS line is in force: $in_force"
if [ -e "$options.dpkg-old" ]; then
    cmp -s "$options.dpkg-old" "$work_dir/edited" || fail "$options.dpkg-old is not the operator's old file"
    cmp -s "$options" "$work_dir/edited" && fail "the old file kept as .dpkg-old, yet still in place"
    echo "ok: the new options file in place, the operator's old one kept whole as /etc/default/morvane.dpkg-old"
else
    cmp -s "$options" "$work_dir/edited" || fail "the operator's file changed, and no .dpkg-old keeps it"
    echo "ok: the operator's file kept as it was"
fi
owner=$(in_root "$root" dpkg-query -S /etc/default/morvane | cut -d: -f1)
[ "$owner" = morvaned ] || fail "/etc/default/morvane belongs to '$owner' after the upgrade, not to morvaned"
echo "ok: /etc/default/morvane is morvaned's now"

step "The window's package removed, as a link PC without a desktop does"
cp "$options" "$work_dir/upgraded"
quietly in_root "$root" apt-get remove -y -qq morvane </dev/null
quietly in_root "$root" apt-get autoremove -y -qq </dev/null
cmp -s "$options" "$work_dir/upgraded" || fail "removing morvane changed /etc/default/morvane"
[ -e "$root/lib/systemd/system/morvane.service" ] && [ -x "$root/usr/sbin/morvaned" ] ||
    fail "removing morvane took the service with it"
qt=$(in_root "$root" dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' 2>/dev/null | awk '$1 == "ii" && $2 ~ /^libqt6/ { print $2 }')
[ -z "$qt" ] || fail "Qt still installed once the window's package is gone: $qt"
echo "ok: the service and the options kept, no Qt left"
echo
echo "PASSED options upgrade ($((SECONDS - stage_start)) s)"
