# Morvane on the hardware library, headless (offscreen). Its window under
# test (morvane_guest_test) runs as the unprivileged user tester, installed
# with the rights the raw route needs. The program itself refuses every
# right: given them, it ends with status 4 before any port cycle. Run by
# root, which needs no right on the file, it keys LPT1. QEMU's parallel
# port reads status 0xD9 (both rigs receiving), so after the first cycles
# LPT1's data register holds 1.
export QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR=/tmp/runtime-tester
mkdir -p -m 0700 $XDG_RUNTIME_DIR
chown tester $XDG_RUNTIME_DIR
grant $TOVEL_BIN/morvane_guest_test /tmp/installed kmem cap_sys_rawio+ep
grant $TOVEL_BIN/morvane /tmp/installed kmem cap_sys_rawio+ep
failed=0

# expect_data LABEL VALUE: LPT1's data register must hold VALUE.
expect_data() {
    local data
    data=$(port_byte 0x378)
    echo "--- $1: LPT1 data register: $data ($2 expected)"
    [ "$data" = "$2" ]
}

set_port_byte 0x378 0
as_user /tmp/installed/morvane_guest_test || failed=$((failed + 1))
expect_data "morvane_guest_test" 01 || failed=$((failed + 1))

set_port_byte 0x378 0
as_user /tmp/installed/morvane 2>/tmp/refusal
rc=$?
echo "--- morvane with rights: status $rc (4 expected): $(cat /tmp/refusal)"
[ $rc = 4 ] && grep -q '^morvane: refusing to run with rights' /tmp/refusal || failed=$((failed + 1))
sleep 0.3
expect_data "morvane with rights" 00 || failed=$((failed + 1))

set_port_byte 0x378 0
$TOVEL_BIN/morvane &
pid=$!
# Its first cycle comes 100 ms after start-up; a slow guest gets 30 s.
i=0
while [ "$(port_byte 0x378)" != 01 ] && [ $i -lt 150 ] && kill -0 $pid 2>/dev/null; do
    sleep 0.2
    i=$((i + 1))
done
expect_data "morvane" 01 || failed=$((failed + 1))
kill -0 $pid 2>/dev/null || { echo "--- morvane: ended by itself"; failed=$((failed + 1)); }
kill $pid
wait $pid

exit $failed
