# Morvane as it runs by default on the kernel driver's route: LPT1 held
# exclusively, which its log says. Beside it, for tovel_beside_seconds
# each (default 5; the kernel's command line may give more), a program's
# claim loop and Debian's libieee1284 are started again and again: each
# gets its error at once (the kernel refuses to register it), none sleeps
# in the driver, and Morvane cycles throughout; SIGTERM ends it with its
# release, and after SIGKILL the release command reaches the port. Then
# with the printer driver lp loaded, which registers on the port: Morvane
# shares the port, with one warning naming lp, and cycles.
export QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR=/tmp/runtime-ham
mkdir -p -m 0700 $XDG_RUNTIME_DIR
chown ham $XDG_RUNTIME_DIR
seconds=${tovel_beside_seconds:-5}

start_morvane() {
    set_port_byte 0x378 0
    as ham $TOVEL_BIN/morvane --release-on-exit 2> /tmp/exclusive.err &
    shell=$!
    wait_for_port_byte 0x378 01 $shell
}

# end_morvane: SIGTERM, Morvane gone within 2 s, its release on the port.
end_morvane() {
    local i=0
    killall -TERM morvane
    while kill -0 $shell 2>/dev/null && [ $i -lt 40 ]; do
        sleep 0.05
        i=$((i + 1))
    done
    kill -0 $shell 2>/dev/null && { echo "--- morvane did not end"; killall -KILL morvane; wait $shell; return 1; }
    wait $shell
    [ "$(port_byte 0x378)" = 00 ] || { echo "--- morvane's release did not reach the port"; return 1; }
}

# refused_beside WHAT CMD...: CMD started again and again for $seconds s;
# each must end at once with status 1 (its claim refused), and Morvane
# must re-key the port after each.
refused_beside() {
    local what=$1 runs=0 refused=0 cycling=0 until
    shift
    until=$(($(cut -d. -f1 /proc/uptime) + seconds))
    while [ $(cut -d. -f1 /proc/uptime) -lt $until ]; do
        "$@" 0.5 > /tmp/neighbour.out 2>&1
        [ $? = 1 ] && refused=$((refused + 1))
        rekeyed && cycling=$((cycling + 1))
        runs=$((runs + 1))
    done
    echo "--- beside $what for $seconds s: $refused of $runs refused ($(head -n 1 /tmp/neighbour.out)), morvane cycled after $cycling"
    [ $refused = $runs ] && [ $cycling = $runs ]
}

start_morvane || fail "morvane did not key LPT1: $(cat /tmp/exclusive.err)"
grep 'port held exclusively' /tmp/exclusive.err || fail "morvane did not log the port held exclusively"
check refused_beside "a claim loop" as ham $TOVEL_BIN/ppdev_neighbour loop
if [ -x $TOVEL_BIN/ieee1284_neighbour ]; then
    check refused_beside libieee1284 as ham $TOVEL_BIN/ieee1284_neighbour
else
    fail "no ieee1284_neighbour (built where Debian's libieee1284-3-dev is installed)"
fi
check end_morvane
! grep '^tovel:' /tmp/exclusive.err || fail "the library warned while it held the port"

# After an end without its release (SIGKILL), the release finds the port
# free of the hold: the kernel let it go with the process.
start_morvane || fail "morvane did not key LPT1 again"
killall -KILL morvane
wait $shell
as ham $TOVEL_BIN/morvane --release || fail "the release after SIGKILL failed"
[ "$(port_byte 0x378)" = 00 ] || fail "the release after SIGKILL did not reach the port"

# The printer driver registered on the port: no exclusive hold.
insmod /opt/tovel/modules/lp.ko || fail "insmod lp failed"
echo "--- registered on the port: $(ls /proc/sys/dev/parport/parport0/devices | tr '\n' ' ')"
start_morvane || fail "morvane did not key LPT1 beside lp: $(cat /tmp/exclusive.err)"
check rekeyed
check end_morvane
cat /tmp/exclusive.err
[ "$(grep -c '^tovel: /dev/parport0 is shared.*lp' /tmp/exclusive.err)" = 1 ] || fail "not one warning naming lp"
grep -q 'port shared through /dev/parport0' /tmp/exclusive.err || fail "morvane did not log the port shared"
rmmod lp
exit $failed
