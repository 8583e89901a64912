#!/usr/bin/env bash
# morvane-wiring as a real process on a private simulated PC:
#   - it keys the rig named, the heartbeat toggling, for its seconds, then
#     releases it as its last port cycle;
#   - SIGTERM, SIGINT and SIGHUP in the middle release it too;
#   - without --key it shows the carriers live and writes nothing;
#   - it refuses beside a running Morvane, and bad options get status 2;
#   - a device node names no port of the simulated PC.
#   wiring_check_test.sh MORVANE_WIRING MORVANE TOVEL_SIM SIM_LIBRARY_DIR
set -euo pipefail
wiring=$1 morvane=$2 tovel_sim=$3 sim_library_dir=$4
work=$(mktemp -d)
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"' EXIT
fail() { echo "FAILED: $*"; exit 1; }
export TOVEL_SIM_MACHINE=$work/machine XDG_RUNTIME_DIR=$work LD_LIBRARY_PATH=$sim_library_dir
data() { "$tovel_sim" show | sed -n 's/^lpt1: data=\(0x[0-9a-f]*\).*/\1/p'; }
outs() { "$tovel_sim" trace | sed -n 's/^out 0x378 //p' | sort -u | tr '\n' ' '; }
# until SECONDS COMMAND...: COMMAND holds within SECONDS.
until_true() {
  local n=$(($1 * 10))
  shift
  for _ in $(seq "$n"); do "$@" && return 0; sleep 0.1; done
  return 1
}

# The end of its time.
"$tovel_sim" reset >/dev/null
"$wiring" --key B --seconds 1 --heartbeat-bit 2 >"$work/out" || fail "--key B --seconds 1: status $?"
[ "$("$tovel_sim" trace | grep '^out' | tail -n 1)" = "out 0x378 0x00" ] || fail "not released last: $("$tovel_sim" trace | tail -n 3)"
[ "$(outs)" = "0x00 0x02 0x06 " ] || fail "wrote $(outs), not rig B's key with the heartbeat on bit 2, then 0"
grep -q 'rig B keyed' "$work/out" && grep -q 'time is up; rig B released: wrote 0x00$' "$work/out" ||
  fail "its output: $(cat "$work/out")"
echo "keyed rig B for its second, the heartbeat toggling, and released it"

# A signal in the middle of a long keying.
for signal in TERM INT HUP; do
  "$tovel_sim" reset >/dev/null
  "$wiring" --key A --seconds 60 >"$work/out" &
  pid=$!
  pids+=("$pid")
  is_keyed() { [ "$(data)" = 0x01 ]; }
  until_true 10 is_keyed || fail "rig A was not keyed: data $(data)"
  kill -"$signal" "$pid"
  status=0
  wait "$pid" || status=$?
  [ "$status" -eq 0 ] || fail "SIG$signal: status $status"
  [ "$(data)" = 0x00 ] || fail "SIG$signal: not released: data $(data)"
  grep -q "SIG$signal; rig A released: wrote 0x00\$" "$work/out" || fail "SIG$signal: $(cat "$work/out")"
done
echo "released rig A on SIGTERM, SIGINT and SIGHUP"

# The carriers live, nothing written.
"$tovel_sim" reset >/dev/null
"$tovel_sim" rig a on
"$wiring" --seconds 10 >"$work/out" &
pid=$!
pids+=("$pid")
shows() { grep -q "$1" "$work/out"; }
until_true 10 shows 'rig A: carrier ON  (pin 11 low)    rig B: carrier off (pin 13 low)' || fail "shows: $(cat "$work/out")"
"$tovel_sim" rig a off
"$tovel_sim" rig b on
until_true 10 shows 'rig A: carrier off (pin 11 high)   rig B: carrier ON  (pin 13 high)' || fail "shows: $(cat "$work/out")"
kill -TERM "$pid"
wait "$pid" || fail "watching: status $?"
[ -z "$(outs)" ] || fail "watching wrote $(outs)"
echo "showed both carriers as they changed, and wrote nothing"

# Beside a Morvane.
"$tovel_sim" reset >/dev/null
QT_QPA_PLATFORM=offscreen "$morvane" 2>"$work/morvane" &
pid=$!
pids+=("$pid")
has_port() { grep -q 'start: port found' "$work/morvane"; }
until_true 20 has_port || fail "Morvane did not start: $(cat "$work/morvane")"
status=0
"$wiring" --key A --seconds 1 >/dev/null 2>"$work/refused" || status=$?
[ "$status" -eq 5 ] && grep -q '^morvane-wiring: a Morvane runs and drives the port' "$work/refused" ||
  fail "beside Morvane: status $status, $(cat "$work/refused")"
kill -TERM "$pid"
wait "$pid" || true
echo "refused beside a running Morvane"

for bad in "--key C" "--seconds 0" "--seconds 61" "--lpt /dev/lp0" "--heartbeat-bit 1" "--key A --key B" "-platform offscreen"; do
  status=0
  read -r -a words <<<"$bad"
  "$wiring" "${words[@]}" >/dev/null 2>"$work/bad" || status=$?
  [ "$status" -eq 2 ] && grep -q '^morvane-wiring: .*(see morvane-wiring --help)$' "$work/bad" ||
    fail "$bad: status $status, $(cat "$work/bad")"
done
echo "bad options: one line, status 2"

# A device node means nothing on the simulated PC, whose ports the kernel
# does not know: no port, whatever the kernel of this machine drives.
status=0
"$wiring" --key A --lpt /dev/parport0 >/dev/null 2>"$work/none" || status=$?
[ "$status" -eq 1 ] && grep -qx 'morvane-wiring: no printer port: the simulated PC has no /dev/parport0: name its adapter, --lpt 1 to 3' "$work/none" ||
  fail "--lpt /dev/parport0 on the simulated PC: status $status, $(cat "$work/none")"
[ "$(data)" = 0x00 ] || fail "--lpt /dev/parport0 on the simulated PC keyed: data $(data)"
echo "no device node on the simulated PC"
