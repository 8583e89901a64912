#!/bin/bash
# in-root.sh PACKAGE...: run by run.sh inside the clean root, once the
# packages are installed. Checks their programs' --help and --version, their
# manual pages, a C program built against libtovel-dev with pkg-config and
# with CMake, tovel-run refusing a user outside its groups, Morvane's service
# and its system user, and Morvane keying a rig on the simulated PC.
set -euo pipefail
packages=("$@")
status=0
failed() { echo "FAILED: $*"; status=1; }

files_of() { dpkg-query -L "${packages[@]}"; }
sim_libdir=$(dpkg-query -L libtovel-sim1 | grep '/tovel/sim$')

# --help: status 0, a usage line naming the program, nothing on stderr;
# --version: status 0, the program's name and its package's version. Both
# without a display: they must open no window.
convention_holds() {
    local program=$1 option=$2 out=/tmp/convention.out err=/tmp/convention.err version
    if ! env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM timeout 20 "$program" "$option" > "$out" 2> "$err"; then
        echo "$program $option: exit status not 0 ($(head -n 1 "$err"))"; return 1
    fi
    [ -s "$err" ] && { echo "$program $option wrote to stderr: $(head -n 1 "$err")"; return 1; }
    case $option in
        --help)
            grep -qiE "^usage:.*\b${program##*/}\b" "$out" || { echo "$program --help: no usage line"; return 1; } ;;
        --version)
            version=$(dpkg-query -W -f='${source:Upstream-Version}' "$(dpkg-query -S "$program" | cut -d: -f1)")
            head -n 1 "$out" | grep -q "${program##*/}.*$version" ||
                { echo "$program --version: first line is not '${program##*/} ... $version': $(head -n 1 "$out")"; return 1; } ;;
    esac
}

echo "--- --help and --version"
for program in $(files_of | grep '^/usr/bin/' | sort -u); do
    for option in --help --version; do
        if why=$(convention_holds "$program" "$option"); then
            echo "ok: $program $option"
        else
            failed "$why"
        fi
    done
done

echo "--- Manual pages"
for page in $(files_of | grep -E '^/usr/share/man/man[0-9]/[^/]+\.gz$'); do
    name=${page##*/}; name=${name%.gz}
    found=$(man -w "${name##*.}" "${name%.*}" 2>&1) || true
    [ "$found" = "$page" ] && echo "ok: man -w ${name##*.} ${name%.*}" || failed "man -w ${name##*.} ${name%.*}: $found"
done
for program in $(files_of | grep '^/usr/bin/'); do
    man -w 1 "${program##*/}" >/dev/null 2>&1 || failed "$program has no manual page"
done

echo "--- A program built against libtovel-dev"
export TOVEL_SIM_MACHINE=/tmp/consumer/machine
expected="lpt1=0x378 data=0x5a com1=0x3f8"
cd /tmp/consumer
# The system's own directories are left out: tovel.pc names them plainly.
flags=$(pkg-config --cflags --libs tovel | xargs)
[ "$flags" = "-ltovel" ] && echo "ok: pkg-config --cflags --libs tovel: $flags" ||
    failed "pkg-config --cflags --libs tovel: '$flags', expected only -ltovel"
cc consumer.c -o pc-consumer $(pkg-config --cflags --libs tovel)
cmake -S cmake-consumer -B cmake-build >/dev/null && cmake --build cmake-build >/dev/null
for consumer in ./pc-consumer ./cmake-build/consumer; do
    output=$(LD_LIBRARY_PATH=$sim_libdir "$consumer")
    [ "$output" = "$expected" ] && echo "ok: $consumer on the simulated PC" ||
        failed "$consumer printed '$output', expected '$expected'"
done
# Without LD_LIBRARY_PATH the loader finds the hardware library, which
# without a right reads no adapter.
output=$(setpriv --reuid=nobody --regid=nogroup --clear-groups ./pc-consumer)
[ "$output" = "lpt1=0x0 data=0xff com1=0x0" ] && echo "ok: ./pc-consumer on the hardware library, without rights" ||
    failed "./pc-consumer on the hardware library without rights printed '$output'"

if printf '%s\n' "${packages[@]}" | grep -qx tovel-run; then
    echo "--- tovel-run as a user in neither lp nor dialout"
    # Refused before it reads anything: no port of this machine is touched.
    refusal_status=0
    refusal=$(setpriv --reuid=nobody --regid=nogroup --clear-groups tovel-run --lpt 1 true 2>&1) || refusal_status=$?
    if [ $refusal_status -eq 125 ] && grep -q 'needs group lp' <<<"$refusal"; then
        echo "ok: refused with status 125: $refusal"
    else
        failed "tovel-run --lpt 1 as nobody: status $refusal_status, '$refusal'"
    fi
fi

if [ -n "$(dpkg-query -L morvane 2>/dev/null | grep '/morvane\.service$')" ]; then
    echo "--- The service of an unattended link PC"
    # Installed, not enabled; its system user made, in group lp and no other.
    state=$(systemctl is-enabled morvane.service 2>&1) || true
    [ "$state" = disabled ] && echo "ok: morvane.service is installed and disabled" ||
        failed "systemctl is-enabled morvane.service: $state"
    account=$(getent passwd morvane | cut -d: -f7)
    groups=$(id -nG morvane 2>&1 | tr ' ' '\n' | sort | paste -sd' ' -)
    [ "$account" = /usr/sbin/nologin ] && [ "$groups" = "lp morvane" ] &&
        echo "ok: system user morvane, no login, groups: $groups" ||
        failed "system user morvane: shell '$account', groups '$groups'"
fi

if printf '%s\n' "${packages[@]}" | grep -qx morvane && printf '%s\n' "${packages[@]}" | grep -qx tovel-sim; then
    echo "--- Morvane on the simulated PC"
    mkdir -p /tmp/morvane && chown nobody:nogroup /tmp/morvane
    nobody=(setpriv --reuid=nobody --regid=nogroup --clear-groups
            env HOME=/tmp/morvane TOVEL_SIM_MACHINE=/tmp/morvane/machine QT_QPA_PLATFORM=offscreen)
    as_nobody() { "${nobody[@]}" "$@"; }
    lpt1_data() { as_nobody tovel-sim show | sed -n 's/^lpt1: data=\(0x[0-9a-f]*\).*/\1/p'; }
    as_nobody tovel-sim reset
    as_nobody tovel-sim rig a on
    "${nobody[@]}" LD_LIBRARY_PATH="$sim_libdir" morvane > /tmp/morvane/log 2>&1 &
    morvane=$!
    trap 'kill $morvane 2>/dev/null || true' EXIT
    for _ in $(seq 50); do
        [ "$(lpt1_data)" = 0x02 ] && break
        sleep 0.2
    done
    if [ "$(lpt1_data)" = 0x02 ]; then
        echo "ok: Morvane keys rig B while rig A receives"
    else
        failed "Morvane did not key rig B: data=$(lpt1_data); $(cat /tmp/morvane/log)"
    fi
    kill -TERM $morvane
    if wait $morvane; then
        echo "ok: Morvane ends with status 0 on SIGTERM"
    else
        failed "Morvane's status on SIGTERM: $?"
    fi
fi
exit $status
