# tovel-run installed as the README says (group kmem, mode 2755, then the
# capability), before the kernel's parallel-port driver is loaded, so that
# what it grants is the raw route: as ham (group lp) the library's test
# program through tovel-run --lpt 1; users without the group refused; every
# bad input with its status and one line; the cost of a cycle through the
# inherited right against iopl(3).
program=$TOVEL_BIN/tovel_guest_test
grant $TOVEL_BIN/tovel-run /usr/local/bin kmem cap_sys_rawio+ep
run=/usr/local/bin/tovel-run

set_port_byte 0x3FF 0
gtest "ham, tovel-run --lpt 1" 'LaunchedWithLpt1*' as ham $run --lpt 1 $program || fail "tovel-run --lpt 1"
[ "$(port_byte 0x3FF)" = 00 ] || fail "a write to COM1 reached the port: scratch $(port_byte 0x3FF)"

# expect STATUS TEXT USER ARG...: tovel-run ARG... as USER ends with STATUS
# and, unless STATUS is 0, one line on stderr that holds TEXT.
expect() {
    local status=$1 text=$2 user=$3 rc lines
    shift 3
    as $user $run "$@" > /tmp/run.out 2> /tmp/run.err
    rc=$?
    lines=$(wc -l < /tmp/run.err)
    echo "--- $user: tovel-run $*: status $rc: $(cat /tmp/run.err)"
    [ $rc -eq $status ] || fail "tovel-run $* as $user: status $rc, not $status"
    if [ $status -ne 0 ]; then
        [ $lines -eq 1 ] || fail "tovel-run $* as $user: $lines lines on stderr"
        grep -qF -- "$text" /tmp/run.err || fail "tovel-run $* as $user: no '$text'"
    fi
}

set_port_byte 0x378 0
expect 125 'needs group lp' tester --lpt 1 $program --gtest_filter='LaunchedWithLpt1*' "$TOVEL_LIBRARY"
[ "$(port_byte 0x378)" = 00 ] || fail "a refused user's program wrote to LPT1"
expect 125 'needs group dialout' ham --com 1 /bin/true
expect 125 'needs group dialout' ham --lpt 1 --com 1 /bin/true
expect 125 "unknown option '--bogus'" ham --bogus /bin/true
expect 125 'takes 1 to 3' ham --lpt 0 /bin/true
expect 125 'takes 1 to 3' ham --lpt 4 /bin/true
expect 125 'takes 1 to 3' ham --lpt=x /bin/true
expect 125 'takes 1 to 4' ham --com 5 /bin/true
expect 125 'needs an adapter number' ham --lpt
expect 125 'no program' ham --lpt 1
expect 125 'no program' ham
expect 125 'no adapter named' ham /bin/true
expect 125 'LPT2 is not recorded' ham --lpt 2 /bin/true
expect 127 'No such file' ham --lpt 1 /no/such/program
expect 126 'Permission denied' ham --lpt 1 /etc/passwd
expect 0 '' ham --lpt 1 -- /bin/true
expect 0 '' root --com 1 /bin/true
as ham $run --help | grep -q '^Usage: tovel-run' || fail "--help"
[ "$(as ham $run --version)" = "tovel-run $TOVEL_VERSION" ] || fail "--version: $(as ham $run --version)"

echo "--- figures (the guest runs under software emulation: compare only the two)"
$TOVEL_BIN/cycle_figures "$TOVEL_LIBRARY" "iopl(3), root" || fail "figures as root"
as ham $run --lpt 1 $TOVEL_BIN/cycle_figures "$TOVEL_LIBRARY" "tovel-run --lpt 1, ham" || fail "figures through tovel-run"

exit $failed
