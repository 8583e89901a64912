# Morvane on the hardware library, headless (offscreen), with no right of
# any kind: ham reaches LPT1 through the kernel's driver (group lp). QEMU's
# parallel port reads both rigs receiving, so once Morvane cycles LPT1's
# data register holds 1. Then: a hostile Qt plugin inside it; another
# process on the same port meanwhile; a user not in lp; the program given a
# right by hand.
export QT_QPA_PLATFORM=offscreen
for user in ham tester; do
    mkdir -p -m 0700 /tmp/runtime-$user
    chown $user /tmp/runtime-$user
done
install_hostile_plugin

# end_morvane: SIGTERM to Morvane itself ($pid is the shell that waits for
# it, and gives its exit status), then waits for it.
end_morvane() {
    killall -TERM morvane
    wait $pid
}

set_port_byte 0x378 0
XDG_RUNTIME_DIR=/tmp/runtime-ham as ham $TOVEL_BIN/morvane_guest_test || fail "morvane_guest_test"
[ "$(port_byte 0x378)" = 01 ] || fail "morvane_guest_test left LPT1's data register at $(port_byte 0x378)"

# Morvane itself, with the hostile plugin that any user could give it,
# made to share the port (steps/morvane-exclusive.sh: as it holds it).
set_port_byte 0x378 0
XDG_RUNTIME_DIR=/tmp/runtime-ham QT_PLUGIN_PATH=/tmp/hostile QT_QPA_GENERIC_PLUGINS=hostile \
    TOVEL_PARPORT_EXCLUSIVE=0 as ham $TOVEL_BIN/morvane 2> /tmp/morvane.err &
pid=$!
wait_for_port_byte 0x378 01 $pid || fail "morvane did not key LPT1 (data register $(port_byte 0x378))"
hostile_found_nothing /tmp/morvane.err || fail "the plugin found a right"

# Another process on LPT1 through the driver while Morvane cycles: both go on.
gtest "ham, beside Morvane" '*SharesThePort*' as ham $TOVEL_BIN/tovel_guest_test || fail "the second process"
set_port_byte 0x378 0
wait_for_port_byte 0x378 01 $pid || fail "morvane stopped cycling beside the other process"
kill -0 $pid 2>/dev/null || fail "morvane ended by itself"
end_morvane

# tester is not in lp: no port, the box (closed here by SIGTERM), status 1,
# and nothing written to LPT1.
set_port_byte 0x378 0
XDG_RUNTIME_DIR=/tmp/runtime-tester as_user $TOVEL_BIN/morvane 2> /tmp/morvane-tester.err &
pid=$!
sleep 5
end_morvane
rc=$?
cat /tmp/morvane-tester.err
[ $rc -eq 1 ] || fail "morvane without group lp ended with $rc, not 1"
[ "$(port_byte 0x378)" = 00 ] || fail "morvane without group lp wrote to LPT1"
grep -q 'not in group lp' /tmp/morvane-tester.err || fail "morvane did not name group lp as the cause"

# Morvane given a right by hand refuses to start, before any port cycle.
grant $TOVEL_BIN/morvane /tmp/installed kmem cap_sys_rawio+ep
XDG_RUNTIME_DIR=/tmp/runtime-ham as ham /tmp/installed/morvane 2> /tmp/refusal
rc=$?
echo "--- morvane with rights: status $rc: $(cat /tmp/refusal)"
[ $rc -eq 4 ] && grep -q '^morvane: refusing to run with rights' /tmp/refusal || fail "morvane ran with rights"
[ "$(port_byte 0x378)" = 00 ] || fail "morvane with rights wrote to LPT1"

exit $failed
