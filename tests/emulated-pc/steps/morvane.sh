# Morvane on the hardware library, headless (offscreen), installed with the
# rights an install grants and run by the unprivileged user tester: first
# its window under test (morvane_guest_test), then the program itself. QEMU's
# parallel port reads status 0xD9 (both rigs receiving), so after the first
# cycles LPT1's data register holds 1.
export QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR=/tmp/runtime-tester
mkdir -p -m 0700 $XDG_RUNTIME_DIR
chown tester $XDG_RUNTIME_DIR
grant $TOVEL_BIN/morvane_guest_test /tmp/installed kmem cap_sys_rawio+ep
grant $TOVEL_BIN/morvane /tmp/installed kmem cap_sys_rawio+ep
failed=0

# expect_data LABEL: LPT1's data register must hold 1.
expect_data() {
    local data
    data=$(port_byte 0x378)
    echo "--- $1: LPT1 data register: $data (00 before, 01 expected)"
    [ "$data" = 01 ]
}

set_port_byte 0x378 0
as_user /tmp/installed/morvane_guest_test || failed=$((failed + 1))
expect_data "morvane_guest_test" || failed=$((failed + 1))

set_port_byte 0x378 0
as_user /tmp/installed/morvane &
pid=$!
# Its first cycle comes 100 ms after start-up; a slow guest gets 30 s.
i=0
while [ "$(port_byte 0x378)" != 01 ] && [ $i -lt 150 ] && kill -0 $pid 2>/dev/null; do
    sleep 0.2
    i=$((i + 1))
done
expect_data "morvane" || failed=$((failed + 1))
kill -0 $pid 2>/dev/null || { echo "--- morvane: ended by itself"; failed=$((failed + 1)); }
kill $pid
wait $pid

exit $failed
