# Morvane (headless, --release-on-exit) as ham through the kernel's driver,
# made to share the port (TOVEL_PARPORT_EXCLUSIVE=0; steps/morvane-exclusive.sh
# holds it as Morvane does by default), beside another user of LPT1 whose
# claims the driver serialises with its own:
#   hold      a program that holds its claim for 6 s
#   loop      one that claims, reads the status and releases in a tight loop
#   ieee1284  Debian's libieee1284 doing the same through ieee1284_claim
#   stopped   a second process of the port library, stopped (SIGSTOP)
#             in the middle of its cycles
#   unreachable  a holder for 8 s, with Morvane's log on: after 3 s of
#             cycles that find the port busy it tells the port unreachable,
#             held by the device that the kernel's record names, once, and
#             then that it is back
# In every run Morvane keeps cycling: wherever the port is free its writes
# reach the data register again (cleared through /dev/port, it reads 01
# within 2 s), and while the other holds the port they go nowhere; it ends
# on SIGTERM within a second of its wait for the port, with its release
# where the port is free; and the other program goes on and ends by
# itself. Each case runs runs_of it times; the counts close the step.
export QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR=/tmp/runtime-ham TOVEL_PARPORT_EXCLUSIVE=0
mkdir -p -m 0700 $XDG_RUNTIME_DIR
chown ham $XDG_RUNTIME_DIR
# Beside a program that claims in a tight loop, each run risks the kernel's
# flaw (see the end), which may wedge the driver for the guest's life: two
# runs of those show the bound and keep that chance small.
runs_of() { case $1 in loop | ieee1284) echo 2 ;; unreachable) echo 1 ;; *) echo 4 ;; esac; }
active=/proc/sys/dev/parport/parport0/devices/active

now_cs() { tr -d . < /proc/uptime | cut -d' ' -f1; }

# start_morvane [--logged]: with its event log on stderr, else quiet.
start_morvane() {
    set_port_byte 0x378 0
    as ham $TOVEL_BIN/morvane $([ "${1:-}" = --logged ] || echo --quiet) --release-on-exit 2> /tmp/beside.err &
    shell=$!
    wait_for_port_byte 0x378 01 $shell
}

# written_nowhere: cleared through /dev/port, the data register still reads
# 00 half a second (five cycles) later: Morvane's writes went nowhere while
# another held the port.
written_nowhere() {
    set_port_byte 0x378 0
    sleep 0.5
    [ "$(port_byte 0x378)" = 00 ]
}

# ended_in_time: SIGTERM to Morvane, and it is gone within a second and a
# half: where another holds the port, Morvane waits for it up to half a
# second for its release, and it ends within a second of that (on this
# PC's one emulated processor the end beyond the wait takes 300 to 600 ms,
# the sanitizers' build included). One that does not end is killed, so
# that the other program can go on.
ended_in_time() {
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
        echo "--- morvane did not end"
        if stuck; then
            ended_within 10 $shell || wedged=1
            return 0
        fi
        killall -KILL morvane
        ended_within 10 $shell || wedged=1
        return 1
    fi
    wait $shell
    [ $took -le 150 ]
}

# said FILE TEXT [SECONDS]: true once FILE holds TEXT, within SECONDS
# (default 5 s: under load a program's start may take longer than Morvane's
# cycles leave between two claims).
said() {
    local i=0
    until grep -q "$2" "$1" || [ $i -ge $((${3:-5} * 20)) ]; do
        sleep 0.05
        i=$((i + 1))
    done
    grep -q "$2" "$1"
}

# start_holder SECONDS: the holder beside Morvane, in `other`; true once it
# says that it holds the port.
start_holder() {
    : > /tmp/holder.out
    as ham $TOVEL_BIN/ppdev_neighbour hold $1 > /tmp/holder.out &
    other=$!
    said /tmp/holder.out "holding the port"
}

# stopped_within_a_second PID: PID's state is T (stopped) within a second.
stopped_within_a_second() {
    local i=0
    while [ "$(cut -d' ' -f3 /proc/$1/stat)" != T ] && [ $i -lt 50 ]; do
        sleep 0.02
        i=$((i + 1))
    done
    [ "$(cut -d' ' -f3 /proc/$1/stat)" = T ]
}

# released: the data register reads 00, Morvane's last write.
released() { [ "$(port_byte 0x378)" = 00 ] || { echo "--- morvane's release did not reach the port"; false; }; }

# stuck: where each program on the port sleeps, for a run that hangs; true
# when it is the driver's own flaw (see the end), which is then undone by
# SIGKILL to the program whose claim sleeps.
stuck() {
    local p flaw=1
    for p in $(pidof morvane ppdev_neighbour ieee1284_neighbour library_neighbour); do
        echo "--- stuck: $(cut -d' ' -f2,3 /proc/$p/stat) in $(cat /proc/$p/wchan), system call $(cat /proc/$p/syscall)"
    done
    echo "--- stuck: $active: $(cat $active)"
    for p in $(pidof ppdev_neighbour ieee1284_neighbour); do
        if [ "$(cat /proc/$p/wchan)" = parport_claim_or_block ]; then
            # SIGKILL, not SIGTERM: a program that catches SIGTERM (or a
            # library that retries a claim broken by a signal) would claim
            # again and sleep in the driver's mutex once more.
            echo "--- the other program's claim sleeps in the driver; SIGKILL to it"
            kill -KILL $p
            driver_flaw=$((driver_flaw + 1))
            flaw=0
        fi
    done
    return $flaw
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
        if stuck; then
            ended_within 10 $1 || wedged=1
            return 0
        fi
        killall -KILL morvane
        return 1
    fi
    wait $1
}

# ended_within SECONDS PID: PID, a child of this shell, ended within SECONDS
# (and was waited for). A process that the driver's flaw keeps asleep in
# the kernel may never end: then the driver is wedged for this PC's life.
ended_within() {
    local i=0
    while kill -0 $2 2>/dev/null && [ $i -lt $(($1 * 10)) ]; do
        sleep 0.1
        i=$((i + 1))
    done
    kill -0 $2 2>/dev/null && return 1
    wait $2
    return 0
}

# beside CASE RUN: one run; status 0 when every check held, 2 when the
# driver's flaw (see the end) stopped the run, else 1.
beside() {
    local other ok=0 pid turn='' flaws=$driver_flaw
    start_morvane $([ $1 != unreachable ] || echo --logged) ||
        { echo "--- morvane did not key LPT1:"; cat /tmp/beside.err; return 1; }
    case $1 in
    unreachable)
        start_holder 8 || { echo "--- the holder did not claim the port"; ok=1; }
        said /tmp/beside.err "port unreachable: held by $(cat $active) for over 3 s; no cycle reaches the rigs" 15 ||
            { echo "--- morvane did not tell the port unreachable"; ok=1; }
        went_on $other || { echo "--- the holder did not go on"; ok=1; }
        said /tmp/beside.err "port back: reachable again" || { echo "--- morvane did not tell the port back"; ok=1; }
        rekeyed || { echo "--- morvane did not cycle once the port was free"; ok=1; }
        ended_in_time && released || ok=1
        grep "port " /tmp/beside.err
        [ "$(grep -c " port unreachable: " /tmp/beside.err)" = 1 ] || { echo "--- not told once"; ok=1; }
        ;;
    hold)
        # SIGTERM while the other holds the port (odd runs: the release goes
        # nowhere) or once it has let go (even runs: Morvane keys again first).
        start_holder 6 || { echo "--- the holder did not claim the port"; ok=1; }
        written_nowhere || { echo "--- a write reached the port while another held it"; ok=1; }
        if [ $(($2 % 2)) = 1 ]; then
            set_port_byte 0x378 0x55
            ended_in_time || ok=1
            [ "$(port_byte 0x378)" = 55 ] || { echo "--- the release reached the port that another held"; ok=1; }
        fi
        went_on $other || { echo "--- the holder did not go on"; ok=1; }
        cat /tmp/holder.out
        if [ $(($2 % 2)) = 0 ]; then
            rekeyed || { echo "--- morvane did not cycle once the port was free"; ok=1; }
            ended_in_time && released || ok=1
        fi
        ;;
    loop | ieee1284)
        # The release is counted, not required: beside a loop that keeps
        # the port claimed most of the time, a cycle now and then finds it
        # busy, the release's own cycle included.
        if [ $1 = loop ]; then
            as ham $TOVEL_BIN/ppdev_neighbour loop 1 &
        else
            as ham $TOVEL_BIN/ieee1284_neighbour 1 &
        fi
        other=$!
        sleep 0.3
        rekeyed && rekeyed || { echo "--- morvane did not cycle beside the loop"; ok=1; }
        ended_in_time || ok=1
        loop_runs=$((loop_runs + 1))
        [ "$(port_byte 0x378)" = 00 ] && released_beside_loop=$((released_beside_loop + 1))
        if [ $flaws = $driver_flaw ]; then
            went_on $other || { echo "--- the loop did not go on"; ok=1; }
        else
            ended_within 10 $other || wedged=1  # ended by the SIGKILL that undid the flaw
        fi
        ;;
    stopped)
        # Stopped once it reads, however slowly it starts.
        : > /tmp/neighbour.out
        as ham $TOVEL_BIN/library_neighbour "$TOVEL_LIBRARY" 2 > /tmp/neighbour.out &
        other=$!
        said /tmp/neighbour.out "reading" || { echo "--- library_neighbour did not start reading"; ok=1; }
        pid=$(pidof library_neighbour)
        kill -STOP $pid
        # SIGSTOP takes hold once the process next runs: until it has, it may
        # still claim, so the port is looked at only once it has stopped.
        stopped_within_a_second $pid || { echo "--- library_neighbour did not stop"; ok=1; }
        if [ "$(cat $active)" != none ]; then
            stopped_holding=$((stopped_holding + 1))
            echo "--- stopped holding the claim, and with it its turn"
            written_nowhere || { echo "--- a write reached the port while the stopped one held it"; ok=1; }
            set_port_byte 0x378 0x55
            ended_in_time || ok=1
            [ "$(port_byte 0x378)" = 55 ] || { echo "--- the release reached the port that another held"; ok=1; }
        else
            # The library processes' turn is held for good meanwhile: by the
            # stopped one, or else by a process that holds it (as one
            # stopped between its turn and its claim would).
            holder=$($TOVEL_BIN/ppdev_neighbour turn-holder)
            if [ "$holder" = $pid ] || { [ "$holder" = flock ] && grep -q "FLOCK.* $pid " /proc/locks; }; then
                stopped_with_turn=$((stopped_with_turn + 1))
                echo "--- stopped holding only its turn"
            else
                echo "--- stopped outside its cycle; the turn held by another"
                : > /tmp/turn.out
                as ham $TOVEL_BIN/ppdev_neighbour turn 1 > /tmp/turn.out &
                turn=$!
                said /tmp/turn.out "holding the turn" || { echo "--- ppdev_neighbour did not take the turn"; ok=1; }
            fi
            # Its first cycle waits up to a second for the turn held.
            rekeyed 4 || { echo "--- morvane did not cycle while the turn was held"; ok=1; }
            ended_in_time && released || ok=1
            [ -z "$turn" ] || wait $turn
        fi
        kill -CONT $pid
        went_on $other || { echo "--- the stopped process did not go on"; ok=1; }
        ;;
    esac
    [ $flaws = $driver_flaw ] || return 2
    return $ok
}

# warm_up: one end of Morvane beside a holder, not counted. The emulator
# translates guest code the first time it runs, and the first Morvane of
# this PC pays for all of its end path (up to a second more than the runs
# after it) where a real PC pays nothing of the kind.
warm_up() {
    start_morvane || { echo "--- morvane did not key LPT1:"; cat /tmp/beside.err; return 1; }
    start_holder 1
    ended_in_time
    ended_within 10 $other || wedged=1
}

stopped_holding=0 stopped_with_turn=0 released_beside_loop=0 loop_runs=0 driver_flaw=0 wedged=0
echo "--- warm-up, not counted"
warm_up || true
summary=''
for kind in hold unreachable loop ieee1284 stopped; do
    [ $wedged = 0 ] || break
    if [ $kind = ieee1284 ] && [ ! -x $TOVEL_BIN/ieee1284_neighbour ]; then
        fail "no ieee1284_neighbour (built where Debian's libieee1284-3-dev is installed)"
        continue
    fi
    passed=0
    runs=$(runs_of $kind)
    for run in $(seq $runs); do
        if [ $wedged = 1 ]; then
            echo "--- the driver's flaw left a process asleep in the driver for good: the runs after this one cannot run"
            break
        fi
        echo "--- beside $kind, run $run (at $(cut -d' ' -f1 /proc/uptime) s)"
        beside $kind $run
        case $? in
        0) passed=$((passed + 1)) ;;
        2) echo "--- beside $kind, run $run: stopped by the driver's flaw" ;;
        *) fail "beside $kind, run $run" ;;
        esac
    done
    summary="$summary $kind $passed/$runs,"
done
# The driver's flaw: every ioctl of ppdev runs under one mutex, and a
# PPCLAIM that waits for the port sleeps holding it. Another program whose
# claim comes in the microseconds while Morvane holds the port (between its
# claim and its release) therefore sleeps there, and Morvane's next ioctl
# waits on the mutex, uninterruptibly, until that program gets a signal.
# Nothing on Morvane's side can prevent it; it is counted, and undone by
# SIGKILL to that program where the kernel lets it go; where it does not,
# the port stays wedged and the step ends early, counting what ran. The
# kernel leaves a claim broken by a signal queued until its device is
# closed, so Morvane's release may hand the port to the killed program on
# its way out (whose exit then releases it): the hand-over that stops the
# guest dead where the port has its interrupt (load-parport-driver.sh).
echo "--- the other program's blocking claim stopped the driver (its own flaw): $driver_flaw times"
echo "--- morvane beside other users of the port, runs passed:$summary" \
    "released beside a loop $released_beside_loop/$loop_runs, the library process" \
    "stopped holding the claim $stopped_holding/$runs, holding only its turn $stopped_with_turn/$runs" \
    "(else another process held the turn)"
exit $failed
