# tovel-run installed as the README says (group kmem, mode 2755, then the
# capability, permitted only), before the kernel's parallel-port driver is
# loaded, so that what it grants is the raw route: as ham (group lp) the
# library's test program through tovel-run --lpt 1, which finds no right
# left; users without the group refused, also as uid 0 of a user namespace;
# every bad input with its status and one line, what it echoes escaped; the
# cost of a cycle through the inherited right against iopl(3).
program=$TOVEL_BIN/tovel_guest_test
grant $TOVEL_BIN/tovel-run /usr/local/bin kmem cap_sys_rawio+p
run=/usr/local/bin/tovel-run
capability=$(getcap $run | awk '{print $2}')
[ "$capability" = cap_sys_rawio=p ] || fail "tovel-run's file capability is '$capability', not cap_sys_rawio=p"

set_port_byte 0x3FF 0
gtest "ham, tovel-run --lpt 1" 'LaunchedWithLpt1*' as ham $run --lpt 1 $program || fail "tovel-run --lpt 1"
[ "$(port_byte 0x3FF)" = 00 ] || fail "a write to COM1 reached the port: scratch $(port_byte 0x3FF)"

# expect STATUS TEXT USER [--ns] ARG...: tovel-run ARG... as USER (with
# --ns: as uid 0 of a new user namespace) ends with STATUS and, unless
# STATUS is 0, one line on stderr that holds TEXT.
expect() {
    local status=$1 text=$2 user=$3 rc lines namespace=''
    shift 3
    [ "$1" = --ns ] && { namespace='unshare -r'; shift; }
    as $user $namespace $run "$@" > /tmp/run.out 2> /tmp/run.err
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
# A newline and an escape in what it echoes: one line, escaped.
expect 127 "cannot run /no/such\\n\\x1b[0mprogram" ham --lpt 1 "$(printf '/no/such\n\033[0mprogram')"
grep -q "$(printf '\033')" /tmp/run.err && fail "tovel-run echoed an escape character"
expect 0 '' root --com 1 /bin/true
# uid 0 of a user namespace is the user it is outside: tester is refused for
# want of group lp; ham, in lp, is told that the kernel grants nothing in a
# user namespace (setgid and capabilities count for nothing there).
expect 125 'LPT1 needs group lp, which you are not in: sudo adduser tester lp' tester --ns --lpt 1 /bin/true
expect 125 'runs in a user namespace, where the kernel grants neither ports nor /dev/mem' ham --ns --lpt 1 /bin/true
as ham $run --help | grep -q '^Usage: tovel-run' || fail "--help"
[ "$(as ham $run --version)" = "tovel-run $TOVEL_VERSION" ] || fail "--version: $(as ham $run --version)"

echo "--- figures (the guest runs under software emulation: compare only the two)"
$TOVEL_BIN/cycle_figures "$TOVEL_LIBRARY" "iopl(3), root" || fail "figures as root"
as ham $run --lpt 1 $TOVEL_BIN/cycle_figures "$TOVEL_LIBRARY" "tovel-run --lpt 1, ham" || fail "figures through tovel-run"

exit $failed
