# The kernel's own parallel-port driver, set up as Debian's udev does when
# parport_pc finds a port: ppdev loaded, /dev/parportN given to group lp,
# mode 0660. From here on LPT1 is the kernel's, and the steps that follow
# reach it through /dev/parport0.
m=/opt/tovel/modules
for module in parport parport_pc ppdev; do
    insmod $m/$module.ko || { echo "--- insmod $module failed"; exit 1; }
done
i=0
while [ ! -c /dev/parport0 ] && [ $i -lt 50 ]; do sleep 0.1; i=$((i + 1)); done
[ -c /dev/parport0 ] || { echo "--- no /dev/parport0"; exit 1; }
chgrp lp /dev/parport0
chmod 0660 /dev/parport0
ls -l /dev/parport0
echo "--- base-addr: $(cat /proc/sys/dev/parport/parport0/base-addr)"
