# The kernel locked down (integrity), as Secure Boot does: tovel-run, as ham
# and as root, names lockdown as the reason it cannot read the BIOS data
# area, not its install. The last step, since lockdown lasts until the next
# boot (/dev/port, the other steps' witness, is refused from here on).
[ -e /sys/kernel/security/lockdown ] || mount -t securityfs securityfs /sys/kernel/security
echo integrity > /sys/kernel/security/lockdown || fail "could not lock the kernel down"
echo "--- lockdown: $(cat /sys/kernel/security/lockdown)"
for user in ham root; do
    as $user /usr/local/bin/tovel-run --lpt 1 /bin/true 2> /tmp/lockdown.err
    rc=$?
    echo "--- $user: tovel-run --lpt 1 under lockdown: status $rc: $(cat /tmp/lockdown.err)"
    [ $rc -eq 125 ] || fail "tovel-run as $user under lockdown: status $rc, not 125"
    [ "$(wc -l < /tmp/lockdown.err)" -eq 1 ] || fail "tovel-run as $user under lockdown: not one line"
    grep -qF '(/dev/mem: Operation not permitted); the kernel is locked down (integrity), which refuses raw ports and /dev/mem even to root' \
        /tmp/lockdown.err || fail "tovel-run as $user did not name lockdown"
done
exit $failed
