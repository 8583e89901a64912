# The port library's tests (tovel_guest_test) in every way a process can
# hold or lack the rights to the hardware: root; the unprivileged user
# tester as it is; and tester running copies of the test program given the
# rights that an install grants, one right at a time and both.

# The test suites by the right they need (gtest filters).
any_right='Interrupts*:GuardedMemory*'
with_ports="Ports*:Delay*:$any_right"
without_ports="NoPortRight*:$any_right"
with_bios='BiosDataArea*'
without_bios='NoBiosRight*'

program=$TOVEL_BIN/tovel_guest_test

# The rights an install grants, one at a time and both.
grant "$program" /tmp/kmem kmem ''
grant "$program" /tmp/cap '' cap_sys_rawio+ep
grant "$program" /tmp/installed kmem cap_sys_rawio+ep
ls -l /dev/mem

check gtest "root" "$with_ports:$with_bios" "$program"
check without_port_right "tester" "$without_ports:$without_bios" as_user "$program"
check without_port_right "tester, setgid kmem only" "$without_ports:$without_bios" \
    as_user /tmp/kmem/tovel_guest_test
# The capability opens the ports but not /dev/mem (mode 0640 root:kmem).
check gtest "tester, cap_sys_rawio only" "$with_ports:$without_bios" as_user /tmp/cap/tovel_guest_test
check gtest "tester, cap_sys_rawio+ep and setgid kmem" "$with_ports:$with_bios" \
    as_user /tmp/installed/tovel_guest_test

exit $failed
