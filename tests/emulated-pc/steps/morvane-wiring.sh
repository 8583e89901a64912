# The wiring checked by hand: morvane-wiring as ham, a member of lp with no
# other right, keys the rig it is told to on the port that --lpt names by
# its device node, and releases it at the end of its time and on SIGTERM
# (the data register read back through /dev/port); beside a running
# Morvane it refuses and writes nothing. Run after morvane-high-base.sh,
# which leaves the kernel's parport0 at the card's base.
export QT_QPA_PLATFORM=offscreen
card=0xd010
legacy=0x378
node=/dev/parport0
[ "$(cat /proc/sys/dev/parport/parport0/base-addr | cut -f1)" = $((card)) ] ||
    fail "parport0 is not the card's port: $(cat /proc/sys/dev/parport/parport0/base-addr)"
wiring() { XDG_RUNTIME_DIR=/tmp/runtime-ham as ham $TOVEL_BIN/morvane-wiring --lpt $node "$@"; }

# The end of its time: rig B keyed (data 02) for 2 s, then released.
set_port_byte $card 0
set_port_byte $legacy 0
wiring --key B --seconds 2 > /tmp/wiring.out 2>&1 &
pid=$!
wait_for_port_byte $card 02 $pid || fail "--key B: the card's data register reads $(port_byte $card), not 02"
wait $pid
rc=$?
cat /tmp/wiring.out
[ $rc -eq 0 ] || fail "--key B --seconds 2: status $rc"
[ "$(port_byte $card)" = 00 ] || fail "--key B: not released at the end of its time: $(port_byte $card)"
[ "$(port_byte $legacy)" = 00 ] || fail "--key B: the legacy port's data register reads $(port_byte $legacy)"

# SIGTERM in the middle of a long keying of rig A (data 01).
wiring --key A --seconds 60 > /tmp/wiring.out 2>&1 &
pid=$!
wait_for_port_byte $card 01 $pid || fail "--key A: the card's data register reads $(port_byte $card), not 01"
killall -TERM morvane-wiring
wait $pid
rc=$?
cat /tmp/wiring.out
[ $rc -eq 0 ] || fail "--key A, SIGTERM: status $rc"
[ "$(port_byte $card)" = 00 ] || fail "--key A: not released on SIGTERM: $(port_byte $card)"

# Beside a running Morvane, which keys rig A (QEMU's port reads both
# carriers): refused, and rig B never keyed.
XDG_RUNTIME_DIR=/tmp/runtime-ham as ham $TOVEL_BIN/morvane --release-on-exit --lpt $node 2> /tmp/morvane-wiring.err &
pid=$!
wait_for_port_byte $card 01 $pid || fail "Morvane: the card's data register reads $(port_byte $card), not 01"
wiring --key B --seconds 2 > /tmp/wiring.out 2>&1
rc=$?
cat /tmp/wiring.out
[ $rc -eq 5 ] || fail "beside Morvane: status $rc, not 5"
[ "$(port_byte $card)" = 01 ] || fail "beside Morvane: the card's data register reads $(port_byte $card)"
killall -TERM morvane
wait $pid
[ "$(port_byte $card)" = 00 ] || fail "Morvane: not released on SIGTERM: $(port_byte $card)"

exit $failed
