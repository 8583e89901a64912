#!/bin/busybox sh
# PID 1 of the emulated PC: sets the machine up as a Debian system would,
# runs each step in /opt/tovel/steps in order, reports on the console (the
# serial port) and powers off.
#
# Console protocol, read by run.sh:
#   @@tovel step NAME begin
#   @@tovel step NAME rc=N
#   @@tovel done failed=N
#   @@tovel kernel oops after NAME   (the kernel failed: no step after it runs)
#
# A step is a busybox sh script, run in a subshell with the helpers below;
# its exit status is its result.
/bin/busybox --install -s
export PATH=/usr/sbin:/usr/bin

mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mount -t tmpfs tmpfs /tmp

# Two unprivileged users: tester in no group but its own, ham also in group
# lp, as the desktop user of a link PC is.
echo 'root:x:0:0:root:/root:/bin/sh' > /etc/passwd
echo 'tester:x:1000:1000:tester:/tmp:/bin/sh' >> /etc/passwd
echo 'ham:x:1001:1001:ham:/tmp:/bin/sh' >> /etc/passwd
printf 'root:x:0:\nlp:x:7:ham\nkmem:x:15:\ntester:x:1000:\nham:x:1001:\n' > /etc/group
# Debian's udev rule for /dev/mem.
chown root:kmem /dev/mem
chmod 0640 /dev/mem

TOVEL_LIBRARY=$(cat /opt/tovel/library)
# The release the programs were built as (their --version).
TOVEL_VERSION=$(cat /opt/tovel/version)
TOVEL_BIN=/opt/tovel/bin

# as USER CMD ARG...: runs CMD as USER, with the groups /etc/group gives.
as() {
    local user=$1 cmd='' arg
    shift
    for arg; do cmd="$cmd '$arg'"; done
    su -s /bin/sh "$user" -c "exec $cmd"
}
# as_user CMD ARG...: as tester (no capabilities, in no group of a device).
as_user() { as tester "$@"; }

# grant PROGRAM DIR GROUP CAPS: a copy of PROGRAM in DIR, setgid GROUP when
# given, with the file capabilities CAPS when given, set last (chown and
# chmod clear them). /tmp is a tmpfs, which keeps the security.capability
# attribute.
grant() {
    local copy="$2/$(basename "$1")"
    mkdir -p "$2"
    cp "$1" "$copy"
    if [ -n "$3" ]; then
        chgrp "$3" "$copy"
        chmod 2755 "$copy"
    fi
    [ -z "$4" ] || setcap "$4" "$copy"
    ls -l "$copy"
    getcap "$copy"
}

# port_byte PORT / set_port_byte PORT VALUE: a byte cycle through the
# kernel's /dev/port, a witness independent of the port library.
port_byte() {
    dd if=/dev/port bs=1 skip=$(($1)) count=1 2>/dev/null | od -An -tx1 | tr -d ' '
}
set_port_byte() {
    printf "\\$(printf '%03o' $(($2)))" | dd of=/dev/port bs=1 seek=$(($1)) count=1 2>/dev/null
}

# wait_for_port_byte PORT VALUE PID: until PORT reads VALUE (a slow guest
# gets 30 s) or PID has ended; fails if it never read VALUE. The read that
# matched is the one judged, not a second one: a cycle of Morvane's that
# writes twice (02, then 01, where both rigs receive) shows its first write
# for as long as its second takes, which beside a stopped library process
# includes the wait for the turn.
wait_for_port_byte() {
    local i=0 byte
    byte=$(port_byte $1)
    while [ "$byte" != "$2" ] && [ $i -lt 150 ] && kill -0 "$3" 2>/dev/null; do
        sleep 0.2
        i=$((i + 1))
        byte=$(port_byte $1)
    done
    [ "$byte" = "$2" ]
}

# rekeyed [SECONDS]: cleared through /dev/port, the data register reads 01
# again within SECONDS (default 2), written by Morvane's next cycles.
# Judged by the read that matched, as above.
rekeyed() {
    local i=0 byte
    set_port_byte 0x378 0
    byte=$(port_byte 0x378)
    while [ "$byte" != 01 ] && [ $i -lt $((${1:-2} * 10)) ]; do
        sleep 0.1
        i=$((i + 1))
        byte=$(port_byte 0x378)
    done
    [ "$byte" = 01 ]
}

# The hostile Qt plugin (hostile-plugin/), where QT_PLUGIN_PATH=/tmp/hostile
# QT_QPA_GENERIC_PLUGINS=hostile makes any Qt program load it.
install_hostile_plugin() {
    mkdir -p /tmp/hostile/generic
    cp $TOVEL_BIN/libhostile_plugin.so /tmp/hostile/generic/
}

# hostile_found_nothing FILE: the plugin's report on a program's stderr,
# saved in FILE, says it had no right to use; prints what is missing.
hostile_found_nothing() {
    local expected missing=0
    grep '^hostile:' "$1"
    for expected in 'CapInh:	0000000000000000' 'CapPrm:	0000000000000000' 'CapEff:	0000000000000000' \
            'CapAmb:	0000000000000000' 'own group: yes' 'iopl(3): refused' '/dev/mem: refused' \
            'port 0x3f8 faults' 'port 0xcfc faults'; do
        grep -qF "hostile: $expected" "$1" || { echo "--- the plugin did not report: $expected"; missing=1; }
    done
    return $missing
}

# turn_directory: the directory of the port library's turns, which the
# library's tmpfiles.d entry names (run.sh --tmpfiles); empty without it.
turn_directory() {
    awk '$1 == "d" { print $2 }' /usr/lib/tmpfiles.d/tovel.conf 2>/dev/null
}

# check CMD...: counts a failure of CMD; fail WHY: counts one and says why.
# Each step starts with failed=0 and ends with exit $failed.
check() { "$@" || failed=$((failed + 1)); }
fail() { echo "--- FAILED: $*"; failed=$((failed + 1)); }

# gtest LABEL FILTER CMD...: runs a gtest program CMD with FILTER and the
# library's path; fails when a test fails or when the filter selected none.
gtest() {
    local label=$1 filter=$2 out=/tmp/gtest.out rc
    shift 2
    echo "--- $label: $filter"
    "$@" --gtest_filter="$filter" "$TOVEL_LIBRARY" > $out 2>&1
    rc=$?
    cat $out
    if [ $rc -eq 0 ] && ! grep -q '^\[  PASSED  \] [1-9]' $out; then
        echo "--- $label: no test selected by $filter"
        rc=1
    fi
    echo "--- $label: rc=$rc"
    return $rc
}

# without_port_right LABEL FILTER CMD...: gtest for a program that lacks
# the port right, then a look through /dev/port that its writes
# (NoPortRight* writes 0xA5) did not reach LPT1.
without_port_right() {
    local label=$1 rc data
    set_port_byte 0x378 0
    gtest "$@"
    rc=$?
    data=$(port_byte 0x378)
    echo "--- $label: LPT1 data register afterwards: $data (00 before)"
    [ "$data" = 00 ] || { echo "--- $label: FAILED: a write without the port right reached the port"; rc=1; }
    return $rc
}

echo "@@tovel guest up: $(uname -r)"
failed=0
for step in /opt/tovel/steps/*.sh; do
    name=$(basename "$step" .sh)
    echo "@@tovel step $name begin"
    ( failed=0; . "$step" )
    rc=$?
    echo "@@tovel step $name rc=$rc"
    [ $rc -eq 0 ] || failed=$((failed + 1))
    # After an oops the kernel is not to be trusted (a task died holding
    # what the next steps need): the PC stops here, its log kept.
    if dmesg | grep -q -e 'BUG: ' -e 'Oops: '; then
        echo "@@tovel kernel oops after $name"
        break
    fi
done
echo "@@tovel done failed=$failed"
sync
poweroff -f
