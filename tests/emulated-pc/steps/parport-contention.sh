# The port library's own threads and processes at once on LPT1 through the
# kernel's driver, as ham (group lp): the data register set to 0xC3 through
# /dev/port, then read by 16 threads of one process, and by 4 processes of
# 4 threads each, 1000 times by each thread. Every read gives 0xC3: the
# threads of a process take turns, and the processes take turns outside the
# kernel, so no cycle gives up on account of another of the library's,
# and no claim of theirs waits in the driver for another (a release that
# hands the port to a waiting claim can stop a PC whose port has its
# interrupt; the PC running on to the next line is part of the proof).
readers() { as ham $TOVEL_BIN/library_neighbour "$TOVEL_LIBRARY" readers $1 1000 0xC3; }

# The processes take their shared turn where the library's tmpfiles.d entry
# made its directory, and the device's flock where there is none (a library
# installed without it): both rounds.
contend() {
    echo "--- one process of 16 threads"
    check readers 16
    echo "--- 4 processes of 4 threads"
    pids=''
    for i in 1 2 3 4; do
        readers 4 > /tmp/readers.$i 2>&1 &
        pids="$pids $!"
    done
    for pid in $pids; do
        wait $pid || fail "a process of 4 readers read a wrong value"
    done
    cat /tmp/readers.1 /tmp/readers.2 /tmp/readers.3 /tmp/readers.4
    echo "--- the PC runs on: $(cut -d' ' -f1 /proc/uptime) s up"
}

set_port_byte 0x378 0xC3
echo "--- processors: $(grep -c ^processor /proc/cpuinfo), LPT1's interrupt: $(cat /proc/sys/dev/parport/parport0/irq)"
turns=$(turn_directory)
[ -d "$turns" ] || fail "no directory of the processes' turns (the library's tmpfiles.d entry)"
echo "--- the processes' shared turn, in $turns"
contend
[ -e "$turns/parport0" ] || fail "the processes took no shared turn in $turns"
# The turn is group lp's alone: a user outside it can neither read the
# turn's file nor lay out one of its own beside it.
echo "--- $(ls -l "$turns/parport0")"
[ "$(stat -c '%a %G' "$turns/parport0")" = "660 lp" ] || fail "the turn's file is not group lp's alone"
as_user sh -c "cat $turns/parport0 > /dev/null" 2>/dev/null && fail "tester read the turn's file"
as_user sh -c ": > $turns/planted" 2>/dev/null && fail "tester made a file among the turns"
mv "$turns" "$turns.away"
echo "--- no $turns: the device's flock"
contend
mv "$turns.away" "$turns"
exit $failed
