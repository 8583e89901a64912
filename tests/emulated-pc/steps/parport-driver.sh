# The port library's test program through the kernel's driver: as ham (group
# lp, no other right) every ParportDriver case; as tester (no group lp) no
# port at all, exactly as without the driver; then what a cycle costs raw
# (root) and through the driver (ham).
program=$TOVEL_BIN/tovel_guest_test
failed=0
check() { "$@" || failed=$((failed + 1)); }

check gtest "ham, group lp" 'ParportDriver*:-*SharesThePort*' as ham "$program"

set_port_byte 0x378 0
check gtest "tester, not in lp" 'NoPortRight*:NoBiosRight*' as_user "$program"
data=$(port_byte 0x378)
echo "--- tester: LPT1 data register afterwards: $data (00 before)"
[ "$data" = 00 ] || { echo "--- tester: FAILED: a write reached the port"; failed=$((failed + 1)); }

echo "--- figures (the guest runs under software emulation: compare only the two)"
$TOVEL_BIN/cycle_figures "$TOVEL_LIBRARY" "raw, root" || failed=$((failed + 1))
as ham $TOVEL_BIN/cycle_figures "$TOVEL_LIBRARY" "ppdev, ham" || failed=$((failed + 1))

exit $failed
