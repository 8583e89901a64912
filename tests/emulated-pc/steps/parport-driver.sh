# The port library's test program through the kernel's driver: as ham (group
# lp, no other right) every ParportDriver case; as tester (no group lp) no
# port at all, exactly as without the driver; then what a cycle costs raw
# (root) and through the driver (ham).
program=$TOVEL_BIN/tovel_guest_test

check gtest "ham, group lp" 'ParportDriver*:-*SharesThePort*' as ham "$program"

check without_port_right "tester, not in lp" 'NoPortRight*:NoBiosRight*' as_user "$program"

echo "--- figures (the guest runs under software emulation: compare only the two)"
check $TOVEL_BIN/cycle_figures "$TOVEL_LIBRARY" "raw, root"
check as ham $TOVEL_BIN/cycle_figures "$TOVEL_LIBRARY" "ppdev, ham"

exit $failed
