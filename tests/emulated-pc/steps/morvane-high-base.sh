# A PCIe parallel card's port, at 0xD010 beside the legacy LPT1 at 0x378:
# SeaBIOS does not record it and parport_pc does not look for it, so it is
# given to the kernel's driver by its base, as its user would (parport_pc
# io=...). Morvane as a member of lp finds it in the kernel's record and
# keys it through the driver: with --lpt 1 where the card's is the only
# port the kernel drives, with --lpt 2 where the legacy port comes first;
# and with --lpt /dev/parport0 where the kernel found the card's port first,
# so that its parport0 is not at 0x378 (the adapters' numbers still put
# the legacy port first: the card's is LPT2). The legacy port is never
# touched.
export QT_QPA_PLATFORM=offscreen
mkdir -p -m 0700 /tmp/runtime-ham
chown ham /tmp/runtime-ham
card=0xd010
legacy=0x378
m=/opt/tovel/modules

# load_driver IO: parport_pc told of the ports at IO (comma-separated),
# ppdev made /dev/parportN for group lp as Debian's udev does.
load_driver() {
    local count n
    count=$(echo "$1" | tr ',' '\n' | wc -l)
    insmod $m/parport_pc.ko io="$1" irq="$(echo "$1" | sed 's/[^,]*/none/g')" || { echo "--- insmod parport_pc io=$1 failed"; return 1; }
    insmod $m/ppdev.ko || { echo "--- insmod ppdev failed"; return 1; }
    n=0
    while [ "$n" -lt "$count" ]; do
        i=0
        while [ ! -c /dev/parport$n ] && [ $i -lt 50 ]; do sleep 0.1; i=$((i + 1)); done
        [ -c /dev/parport$n ] || { echo "--- no /dev/parport$n"; return 1; }
        chgrp lp /dev/parport$n
        chmod 0660 /dev/parport$n
        echo "--- parport$n: base-addr $(cat /proc/sys/dev/parport/parport$n/base-addr)"
        n=$((n + 1))
    done
}
unload_driver() { rmmod ppdev && rmmod parport_pc; }

# keys_the_card LABEL NAME ARGS...: Morvane with ARGS as ham keys the
# card's port (QEMU's port reads both carriers: rig A keyed, 0x01), logs its
# base and NAME (its adapter and device node), leaves the legacy port alone,
# and releases the card's port on SIGTERM (--release-on-exit).
keys_the_card() {
    local label=$1 name=$2 pid rc
    shift 2
    set_port_byte $card 0
    set_port_byte $legacy 0
    XDG_RUNTIME_DIR=/tmp/runtime-ham as ham $TOVEL_BIN/morvane --release-on-exit "$@" 2> /tmp/morvane-card.err &
    pid=$!
    wait_for_port_byte $card 01 $pid || fail "$label: the card's data register reads $(port_byte $card), not 01"
    [ "$(port_byte $legacy)" = 00 ] || fail "$label: the legacy port's data register reads $(port_byte $legacy)"
    killall -TERM morvane
    wait $pid
    rc=$?
    grep -E 'start: |end: ' /tmp/morvane-card.err
    [ $rc -eq 0 ] || fail "$label: morvane ended with status $rc"
    [ "$(port_byte $card)" = 00 ] || fail "$label: not released on SIGTERM: $(port_byte $card)"
    grep -q "start: port found at D010H ($name)\$" /tmp/morvane-card.err ||
        fail "$label: no line 'start: port found at D010H ($name)'"
}

echo "--- the BIOS data area's LPT words (0x408, 0x40A): $(dd if=/dev/mem bs=1 skip=$((0x408)) count=4 2>/dev/null | od -An -tx2)"
insmod $m/parport.ko || { echo "--- insmod parport failed"; exit 1; }

# The card's port alone, as on a PC without a legacy port.
if load_driver $card; then
    keys_the_card "--lpt 1, the card alone" "LPT1, /dev/parport0" --lpt 1
else
    fail "parport_pc io=$card"
fi
unload_driver || fail "rmmod"

# The legacy port and the card's: LPT1 and LPT2, in the BIOS's order.
if load_driver $legacy,$card; then
    keys_the_card "--lpt 2, beside the legacy port" "LPT2, /dev/parport1" --lpt 2
else
    fail "parport_pc io=$legacy,$card"
fi
unload_driver || fail "rmmod"

# The card's port found first: parport0 at 0xD010, parport1 at 0x378.
if load_driver $card,$legacy; then
    keys_the_card "--lpt /dev/parport0, the card's port" "LPT2, /dev/parport0" --lpt /dev/parport0 \
        --status-file /tmp/runtime-ham/morvane.prom
    grep -q '^morvane_info{version="[^"]*",port="D010H",adapter="LPT2",device="/dev/parport0"} 1$' \
        /tmp/runtime-ham/morvane.prom || fail "the status file does not name the port: $(grep info /tmp/runtime-ham/morvane.prom)"
else
    fail "parport_pc io=$card,$legacy"
fi

exit $failed
