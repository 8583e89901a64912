# tovel-run --lpt 1 morvane (offscreen) as ham, the raw route for a port the
# kernel does not drive: Morvane keys LPT1, and a hostile Qt plugin in it
# finds no capability, its own group, iopl(3) and /dev/mem refused, and
# port instructions on COM1 and 0xCFC faulting. tovel-run was installed by
# the step before.
export QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR=/tmp/runtime-ham
mkdir -p -m 0700 $XDG_RUNTIME_DIR
chown ham $XDG_RUNTIME_DIR
install_hostile_plugin

set_port_byte 0x378 0
QT_PLUGIN_PATH=/tmp/hostile QT_QPA_GENERIC_PLUGINS=hostile \
    as ham /usr/local/bin/tovel-run --lpt 1 $TOVEL_BIN/morvane 2> /tmp/morvane.err &
pid=$!
wait_for_port_byte 0x378 01 $pid || fail "morvane did not key LPT1 (data register $(port_byte 0x378))"
killall -TERM morvane
wait $pid
hostile_found_nothing /tmp/morvane.err || fail "the plugin found a right"
exit $failed
