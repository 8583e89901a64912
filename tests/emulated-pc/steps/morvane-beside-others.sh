# Morvane (headless, --release-on-exit) as ham through the kernel's driver,
# beside another user of LPT1 whose claims the driver serialises with its
# own:
#   hold      a program that holds its claim for 6 s
#   loop      one that claims, reads the status and releases in a tight loop
#   ieee1284  Debian's libieee1284 doing the same through ieee1284_claim
#   stopped   a second process of the port library, stopped (SIGSTOP)
#             in the middle of its cycles
# In every run Morvane keeps cycling: its writes reach the data register
# again (cleared through /dev/port, it reads 01 within 2 s) wherever the
# port is free, and go nowhere while the other holds it; it ends on SIGTERM
# within a second with its release; the other program goes on and ends by
# itself. Each case runs $runs times; the counts close the step.
export QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR=/tmp/runtime-ham
mkdir -p -m 0700 $XDG_RUNTIME_DIR
chown ham $XDG_RUNTIME_DIR
runs=5
active=/proc/sys/dev/parport/parport0/devices/active

now_cs() { tr -d . < /proc/uptime | cut -d' ' -f1; }

start_morvane() {
    set_port_byte 0x378 0
    as ham $TOVEL_BIN/morvane --quiet --release-on-exit 2>> /tmp/beside.err &
    shell=$!
    wait_for_port_byte 0x378 01 $shell
}

# rekeyed: cleared through /dev/port, the data register reads 01 again
# within 2 s, written by Morvane's next cycles.
rekeyed() {
    local i=0
    set_port_byte 0x378 0
    while [ "$(port_byte 0x378)" != 01 ] && [ $i -lt 20 ]; do
        sleep 0.1
        i=$((i + 1))
    done
    [ "$(port_byte 0x378)" = 01 ]
}

# written_nowhere: cleared through /dev/port, the data register still reads
# 00 a second later: Morvane's writes went nowhere while another held the port.
written_nowhere() {
    set_port_byte 0x378 0
    sleep 1
    [ "$(port_byte 0x378)" = 00 ]
}

# ended_within_a_second: SIGTERM to Morvane; it is gone within a second and
# left the data register at 00 (its release). One that does not end is
# killed, so that the other program can go on.
ended_within_a_second() {
    local start i=0 took
    start=$(now_cs)
    killall -TERM morvane
    while pidof morvane > /dev/null && [ $i -lt 100 ]; do
        sleep 0.05
        i=$((i + 1))
    done
    took=$(($(now_cs) - start))
    echo "--- SIGTERM: morvane ended after ${took}0 ms, data register $(port_byte 0x378)"
    if pidof morvane > /dev/null; then
        echo "--- morvane did not end; killed"
        stuck
        killall -KILL morvane
        wait $shell
        return 1
    fi
    wait $shell
    [ $took -le 100 ] && [ "$(port_byte 0x378)" = 00 ]
}

# stuck: where each program on the port sleeps, for a run that hangs.
stuck() {
    local p
    for p in $(pidof morvane ppdev_neighbour ieee1284_neighbour library_neighbour); do
        echo "--- stuck: $(cut -d' ' -f2,3 /proc/$p/stat) in $(cat /proc/$p/wchan)"
    done
    echo "--- stuck: $active: $(cat $active)"
}

# went_on PID: the other program ended by itself within 15 s, with status 0.
# One that did not is left, with Morvane killed in case that frees it.
went_on() {
    local i=0
    while kill -0 $1 2>/dev/null && [ $i -lt 150 ]; do
        sleep 0.1
        i=$((i + 1))
    done
    if kill -0 $1 2>/dev/null; then
        stuck
        killall -KILL morvane
        return 1
    fi
    wait $1
}

# beside CASE: one run; true when every check held.
beside() {
    local other ok=0 pid
    start_morvane || { echo "--- morvane did not key LPT1"; return 1; }
    case $1 in
    hold)
        as ham $TOVEL_BIN/ppdev_neighbour hold 6 &
        other=$!
        sleep 1
        written_nowhere || { echo "--- a write reached the port while another held it"; ok=1; }
        went_on $other || { echo "--- the holder did not go on"; ok=1; }
        rekeyed || { echo "--- morvane did not cycle once the port was free"; ok=1; }
        ended_within_a_second || ok=1
        ;;
    loop | ieee1284)
        if [ $1 = loop ]; then
            as ham $TOVEL_BIN/ppdev_neighbour loop 4 &
        else
            as ham $TOVEL_BIN/ieee1284_neighbour 4 &
        fi
        other=$!
        sleep 0.5
        rekeyed && rekeyed || { echo "--- morvane did not cycle beside the loop"; ok=1; }
        ended_within_a_second || ok=1
        went_on $other || { echo "--- the loop did not go on"; ok=1; }
        ;;
    stopped)
        as ham $TOVEL_BIN/library_neighbour "$TOVEL_LIBRARY" 3 &
        other=$!
        sleep 0.5
        pid=$(pidof library_neighbour)
        kill -STOP $pid
        if [ "$(cat $active)" != none ]; then
            stopped_holding=$((stopped_holding + 1))
            echo "--- stopped holding the claim"
            written_nowhere || { echo "--- a write reached the port while the stopped one held it"; ok=1; }
        else
            grep -q "FLOCK.* $pid " /proc/locks && stopped_with_turn=$((stopped_with_turn + 1))
            echo "--- stopped without the claim ($(grep -c "FLOCK.* $pid " /proc/locks) flock)"
            rekeyed || { echo "--- morvane did not cycle beside the stopped process"; ok=1; }
        fi
        ended_within_a_second || ok=1
        kill -CONT $pid
        went_on $other || { echo "--- the stopped process did not go on"; ok=1; }
        ;;
    esac
    return $ok
}

stopped_holding=0 stopped_with_turn=0
summary=''
for case in hold loop ieee1284 stopped; do
    if [ $case = ieee1284 ] && [ ! -x $TOVEL_BIN/ieee1284_neighbour ]; then
        fail "no ieee1284_neighbour (built where Debian's libieee1284-3-dev is installed)"
        continue
    fi
    passed=0
    for run in $(seq $runs); do
        echo "--- beside $case, run $run"
        if beside $case; then passed=$((passed + 1)); else fail "beside $case, run $run"; fi
    done
    summary="$summary $case $passed/$runs,"
done
echo "--- morvane beside other users of the port, runs passed:$summary" \
    "stopped holding the claim $stopped_holding, holding only the flock $stopped_with_turn"
grep -v '^$' /tmp/beside.err
exit $failed
