#!/usr/bin/env bash
# The installed service of an unattended link PC, without booting systemd:
#   - morvane.service passes systemd-analyze verify, without a word;
#   - its sysusers.d file makes the system user morvane, a member of lp;
#   - it runs morvaned, which needs no Qt, no display and none of their
#     libraries, and sets nothing for them;
#   - its command line and environment, with the options file as installed,
#     run as systemd would start them (on a private simulated PC), key the
#     rigs and, on SIGTERM, release both transmitters as the last port cycle.
#   service_test.sh BUILD_DIR TOVEL_SIM SIM_LIBRARY_DIR
set -euo pipefail
build=$1 tovel_sim=$2 sim_library_dir=$3
analyze=$(command -v systemd-analyze) || { echo "SKIPPED: systemd-analyze not found (Debian: systemd)"; exit 77; }
sysusers=$(PATH=$PATH:/usr/sbin:/sbin command -v systemd-sysusers) || { echo "SKIPPED: systemd-sysusers not found"; exit 77; }
work=$(mktemp -d)
morvane_pid=''
trap '[ -n "$morvane_pid" ] && kill "$morvane_pid" 2>/dev/null; rm -rf "$work"' EXIT
stage=$work/stage
fail() { echo "FAILED: $*"; exit 1; }

# Staged as a package build stages it: the build's own prefix, below DESTDIR.
DESTDIR=$stage cmake --install "$build" --component morvane >/dev/null
unit=$(find "$stage" -path '*/systemd/system/morvane.service' | head -n 1)
users=$(find "$stage" -path '*/sysusers.d/morvane.conf' | head -n 1)
[ -f "$unit" ] || fail "morvane.service not installed in a systemd/system directory"
[ -f "$users" ] || fail "morvane.conf not installed in a sysusers.d directory"

# The manual page comes with the package; nothing else may be missing. The
# program it runs lies below the stage here, not at its installed path.
staged_unit=$work/morvane.service
sed -E "s#^(ExecStart|ExecStopPost)=/#\1=$stage/#" "$unit" >"$staged_unit"
# Its control socket beside it, which it requires.
socket_unit=$(dirname "$unit")/morvane.socket
[ -f "$socket_unit" ] || fail "morvane.socket not installed beside morvane.service"
cp "$socket_unit" "$work/morvane.socket"
verified=$("$analyze" verify --man=no "$staged_unit" "$work/morvane.socket" 2>&1) || fail "systemd-analyze verify: $verified"
[ -z "$verified" ] || fail "systemd-analyze verify warns: $verified"
echo "systemd-analyze verify: morvane.service and morvane.socket are clean"

root=$work/root
mkdir -p "$root/etc"
printf 'root:x:0:0:root:/root:/bin/bash\n' >"$root/etc/passwd"
printf 'root:x:0:\nlp:x:7:\n' >"$root/etc/group"
"$sysusers" --root="$root" "$users" 2>/dev/null
grep -q '^morvane:x:[0-9]*:[0-9]*:[^:]*:/:/usr/sbin/nologin$' "$root/etc/passwd" ||
  fail "no system user morvane: $(cat "$root/etc/passwd")"
grep -q '^lp:x:7:morvane$' "$root/etc/group" || fail "morvane is not in group lp: $(cat "$root/etc/group")"
uid=$(sed -n 's/^morvane:x:\([0-9]*\):.*/\1/p' "$root/etc/passwd")
[ "$uid" -lt 1000 ] || fail "morvane is not a system user (uid $uid)"
grep -q '^morvane-control:x:[0-9]*:$' "$root/etc/group" || fail "no group morvane-control: $(cat "$root/etc/group")"
echo "sysusers.d: system user morvane (uid $uid) in group lp; group morvane-control"

# The service's command line and the environment it sets itself; Morvane
# and the release read the options file that both name.
read -r -a command <<<"$(sed -n 's/^ExecStart=//p' "$unit")"
mapfile -t environment < <(sed -n 's/^Environment="\{0,1\}\([^%"]*\)"\{0,1\}$/\1/p' "$unit")
named=$(sed -n 's/^ExecStart=.* --options-file \([^ ]*\)$/\1/p' "$unit")
[ -n "$named" ] && grep -qx "ExecStopPost=.* --options-file $named" "$unit" ||
  fail "Morvane and the release do not read one options file: $(grep '^Exec' "$unit")"
options_file=$stage$named
[ -f "$options_file" ] || fail "no options file installed where --options-file looks: $options_file"
options=$(env -i bash -c 'set -a; . "$1"; printf %s "$MORVANE_OPTIONS"' options "$options_file")
[ "$options" = "--time-out 180" ] || fail "the options file sets MORVANE_OPTIONS='$options', not the unit's default"
grep -qx 'Environment="MORVANE_OPTIONS=--time-out 180"' "$unit" || fail "the unit's default is not the file's"
! grep -q '^EnvironmentFile=' "$unit" || fail "systemd reads the options file too"
# The file is short: it names the example installed beside the package's
# documentation, which lists every option an operator may set, as --help
# names them; the unit sets the rest itself.
example=$(cd "$stage" && find . -path '*/doc/morvane/examples/morvane.default' | sed 's/^\.//')
[ -n "$example" ] || fail "no example of the options file installed"
grep -q "^# .*$example" "$options_file" || fail "the options file does not name its example, $example"
for option in $("$stage$(sed -n 's/^ExecStart=\([^ ]*\).*/\1/p' "$unit")" --help |
                sed -n 's/^ \{1,\}\(--[a-z-]*\).*/\1/p'); do
  case $option in --help | --version | --release | --release-on-exit | --status-file | --options-file | --state-directory) continue ;; esac
  grep -q "^# $option " "$stage$example" || fail "the example options file does not explain $option"
  ! grep -q "^# $option " "$options_file" || fail "the options file explains $option itself: it must stay short"
done
command=("${command[@]/#$named/$options_file}")
[ "$(basename "${command[0]}")" = morvaned ] && [ -x "$stage${command[0]}" ] ||
  fail "ExecStart names ${command[0]}, not the installed morvaned"
command[0]=$stage${command[0]}
# Nothing of a desktop: no library of Qt, X, xcb or GL needed, and nothing
# in the unit for them.
needed=$(readelf -d "${command[0]}" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
desktop=$(grep -E '^lib(Qt|X|xcb|GL|EGL|wayland)' <<<"$needed" || true)
[ -n "$needed" ] && [ -z "$desktop" ] || fail "morvaned needs $(echo $desktop)"
! grep -Eq 'QT_|XDG_CACHE_HOME|CacheDirectory' "$unit" || fail "the unit still sets what Qt alone needs: $(grep -E 'QT_|XDG_CACHE|Cache' "$unit")"
# The status file's directory is made by tmpfiles.d on a real system; here
# it is the test's own.
mkdir -p "$work/status" "$work/state"
command=("${command[@]//\/run\/morvane-status\//$work/status/}")
# %S is systemd's state directory, /var/lib; StateDirectory= makes the one below it.
command=("${command[@]//%S\/morvane/$work/state}")
export TOVEL_SIM_MACHINE=$work/machine XDG_RUNTIME_DIR=$work
"$tovel_sim" reset >/dev/null
"$tovel_sim" rig a on
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "${environment[@]}" LD_LIBRARY_PATH="$sim_library_dir" \
  "${command[@]}" 2>"$work/log" &
morvane_pid=$!
data() { "$tovel_sim" show | sed -n 's/^lpt1: \(data=0x[0-9a-f]*\).*/\1/p'; }
for _ in $(seq 100); do
  [ "$(data)" = data=0x02 ] && break
  kill -0 "$morvane_pid" 2>/dev/null || fail "the service's morvaned ended: $(cat "$work/log")"
  sleep 0.1
done
[ "$(data)" = data=0x02 ] || fail "rig B was not keyed: $(data)"
kill -TERM "$morvane_pid"
status=0
wait "$morvane_pid" || status=$?
morvane_pid=''
[ "$status" -eq 0 ] || fail "morvaned ended with status $status on SIGTERM: $(cat "$work/log")"
last=$("$tovel_sim" trace | tail -n 1)
[ "$last" = "out 0x378 0x00" ] || fail "the last port cycle is '$last', not the release"
grep -q 'start: morvane .*, time-out 180 s, release on exit on, heartbeat off$' "$work/log" || fail "no start line: $(cat "$work/log")"
grep -q 'end: SIGTERM, data register released: wrote 0x00$' "$work/log" || fail "no end line: $(cat "$work/log")"
grep -qx 'morvane_keyed{rig="B"} 1' "$work/status/morvane.prom" || fail "no status file: $(ls "$work/status")"
echo "the service's command line keyed rig B, kept its status file and released it on SIGTERM"
