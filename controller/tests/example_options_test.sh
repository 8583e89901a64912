#!/usr/bin/env bash
# The example options file of the documentation, as the service reads it
# (--options-file): every option it sets is accepted by morvaned, which the
# service runs, by morvane and by the release after them (on a simulated PC without a port, so both end at "no
# printer port" rather than at a bad option), reaches the start line as its
# comments say, and is explained in those comments.
#   example_options_test.sh EXAMPLE MORVANE MORVANE_RELEASE TOVEL_SIM SIM_LIBRARY_DIR MORVANED
set -euo pipefail
example=$1 morvane=$2 release=$3 tovel_sim=$4 sim_library_dir=$5 morvaned=$6
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAILED: $*"; exit 1; }

options=$(env -i bash -c 'set -a; . "$1"; printf %s "$MORVANE_OPTIONS"' options "$example")
[ -n "$options" ] || fail "$example sets no MORVANE_OPTIONS"
read -r -a words <<<"$options"
for word in "${words[@]}"; do
  case $word in --*) grep -q "^#   $word " "$example" || fail "the example does not explain $word" ;; esac
done

export TOVEL_SIM_MACHINE=$work/machine XDG_RUNTIME_DIR=$work LD_LIBRARY_PATH=$sim_library_dir
"$tovel_sim" reset --lpt1 0 >/dev/null
for program in "$morvaned" "$morvane"; do
  status=0
  QT_QPA_PLATFORM=offscreen "$program" --options-file "$example" 2>"$work/log" || status=$?
  [ "$status" -eq 1 ] && grep -q 'no printer port: ' "$work/log" ||
    fail "$(basename "$program") $options ended with status $status, not at the missing port: $(cat "$work/log")"
  for setting in 'time-out 180 s' 'rig B.s carrier inverted' 'hang time 800 ms' 'key-up delay 300 ms' \
                 'receive lockout 500 ms' 'station identification within 600 s' 'IDer on data bit 3 for 10 s'; do
    grep -q "start: .*$setting" "$work/log" || fail "$(basename "$program")'s start lines do not say '$setting': $(cat "$work/log")"
  done
done
status=0
"$release" --options-file "$example" 2>"$work/release" || status=$?
[ "$status" -eq 1 ] || fail "the release with $options ended with status $status: $(cat "$work/release")"
echo "the example's options are accepted: $options"
