# Morvane on the hardware library, headless (offscreen), with no right of
# any kind: ham reaches LPT1 through the kernel's driver (group lp). QEMU's
# parallel port reads both rigs receiving, so once Morvane cycles LPT1's
# data register holds 1. Then: a hostile Qt plugin inside it; another
# process on the same port meanwhile; a user not in lp.
export QT_QPA_PLATFORM=offscreen
for user in ham tester; do
    mkdir -p -m 0700 /tmp/runtime-$user
    chown $user /tmp/runtime-$user
done
mkdir -p /tmp/hostile/generic
cp $TOVEL_BIN/libhostile_plugin.so /tmp/hostile/generic/
failed=0
fail() { echo "--- FAILED: $*"; failed=$((failed + 1)); }

# wait_for_data VALUE PID: until LPT1's data register holds VALUE (a slow
# guest gets 30 s) or PID has ended.
wait_for_data() {
    local i=0
    while [ "$(port_byte 0x378)" != "$1" ] && [ $i -lt 150 ] && kill -0 "$2" 2>/dev/null; do
        sleep 0.2
        i=$((i + 1))
    done
    [ "$(port_byte 0x378)" = "$1" ]
}

# end_morvane: SIGTERM to Morvane itself ($pid is the shell that waits for
# it, and gives its exit status), then waits for it.
end_morvane() {
    killall -TERM morvane
    wait $pid
}

set_port_byte 0x378 0
XDG_RUNTIME_DIR=/tmp/runtime-ham as ham $TOVEL_BIN/morvane_guest_test || fail "morvane_guest_test"
[ "$(port_byte 0x378)" = 01 ] || fail "morvane_guest_test left LPT1's data register at $(port_byte 0x378)"

# Morvane itself, with the hostile plugin that any user could give it.
set_port_byte 0x378 0
XDG_RUNTIME_DIR=/tmp/runtime-ham QT_PLUGIN_PATH=/tmp/hostile QT_QPA_GENERIC_PLUGINS=hostile \
    as ham $TOVEL_BIN/morvane 2> /tmp/morvane.err &
pid=$!
wait_for_data 01 $pid || fail "morvane did not key LPT1 (data register $(port_byte 0x378))"
grep '^hostile:' /tmp/morvane.err
for expected in 'CapInh:	0000000000000000' 'CapPrm:	0000000000000000' 'CapEff:	0000000000000000' \
        'CapAmb:	0000000000000000' 'own group: yes' 'iopl(3): refused' '/dev/mem: refused' \
        'port 0x3f8 faults' 'port 0xcfc faults'; do
    grep -qF "hostile: $expected" /tmp/morvane.err || fail "the plugin did not report: $expected"
done

# Another process on LPT1 through the driver while Morvane cycles: both go on.
gtest "ham, beside Morvane" '*SharesThePort*' as ham $TOVEL_BIN/tovel_guest_test || fail "the second process"
set_port_byte 0x378 0
wait_for_data 01 $pid || fail "morvane stopped cycling beside the other process"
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

exit $failed
