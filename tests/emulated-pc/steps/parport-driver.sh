# The port library's test program through the kernel's driver: as ham (group
# lp, no other right) every ParportDriver case, and the busy port's case
# once more where the kernel's record says the port is free; as tester (no group lp) no
# port at all, exactly as without the driver; then what a cycle costs raw
# (root) and through the driver (ham), shared beside libieee1284's and held
# exclusively beside a bare ioctl's.
program=$TOVEL_BIN/tovel_guest_test

check gtest "ham, group lp" 'ParportDriver*:-*SharesThePort*' as ham "$program"

# The busy port again, with the kernel's record of the port's holder reading
# "none" throughout, so that the library's claim meets the other user's in
# the driver itself, where only its deadline can end it.
active=/proc/sys/dev/parport/parport0/devices/active
echo none > /tmp/nobody-holds-the-port
chmod 0644 /tmp/nobody-holds-the-port
if mount -o bind /tmp/nobody-holds-the-port $active; then
    check gtest "ham, the claim's deadline" '*FindsItBusy:*KeepsItBlocked:*GetsEveryOneSent' as ham "$program"
    umount $active
else
    fail "could not mount over $active"
fi

TOVEL_PARPORT_EXCLUSIVE=1 check gtest "ham, the port held exclusively" 'ExclusivePort*' as ham "$program"

check without_port_right "tester, not in lp" 'NoPortRight*:NoBiosRight*' as_user "$program"

# The system calls of each cycle counted by the kernel's tracepoint, which
# this PC lets every user count.
t=/sys/kernel/tracing
mount -t tracefs tracefs $t || echo "--- no tracefs: system calls not counted"
chmod a+rx $t $t/events $t/events/raw_syscalls $t/events/raw_syscalls/sys_enter
chmod a+r $t/events/raw_syscalls/sys_enter/id
echo -1 > /proc/sys/kernel/perf_event_paranoid
echo "--- figures (the guest runs under software emulation: compare only within one run)"
check $TOVEL_BIN/cycle_figures "$TOVEL_LIBRARY" "raw, root"
check as ham $TOVEL_BIN/cycle_figures "$TOVEL_LIBRARY" "ppdev shared, ham" --baselines
TOVEL_PARPORT_EXCLUSIVE=1 check as ham $TOVEL_BIN/cycle_figures "$TOVEL_LIBRARY" "ppdev exclusive, ham" --baselines

exit $failed
