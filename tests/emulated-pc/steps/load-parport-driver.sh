# The kernel's own parallel-port driver, set up as Debian's udev does when
# parport_pc finds a port: ppdev loaded, /dev/parportN given to group lp,
# mode 0660. From here on LPT1 is the kernel's, and the steps that follow
# reach it through /dev/parport0.
#
# One difference: parport_pc is given LPT1 by its base (no extended
# registers, as PnP gives) and, unless the kernel's command line says
# tovel_parport_irq=7 (run.sh --kernel-arg), without its interrupt (PnP
# gives IRQ 7), which no step uses. When a release hands the port to a claim queued for
# it, the kernel's parport_claim turns interrupts back on while it holds the
# port's cad_lock for writing, and restores the control register; QEMU's
# port raises its interrupt at that write (ppdev enables it at every
# claim), and the handler's read_lock of cad_lock spins on the same CPU
# with interrupts off for good: the guest stops dead, silent, until killed.
# The library's own threads and processes never queue a claim behind each
# other (steps/parport-contention.sh proves it with the interrupt on); a
# program of another kind beside them may.
m=/opt/tovel/modules
options_of() { [ $1 != parport_pc ] || echo io=0x378 io_hi=0 irq=${tovel_parport_irq:-none}; }
for module in parport parport_pc ppdev; do
    insmod $m/$module.ko $(options_of $module) || { echo "--- insmod $module failed"; exit 1; }
done
i=0
while [ ! -c /dev/parport0 ] && [ $i -lt 50 ]; do sleep 0.1; i=$((i + 1)); done
[ -c /dev/parport0 ] || { echo "--- no /dev/parport0"; exit 1; }
chgrp lp /dev/parport0
chmod 0660 /dev/parport0
ls -l /dev/parport0
# The directories of the tmpfiles.d entries (the port library's turns), as
# systemd-tmpfiles makes them at boot.
cat /usr/lib/tmpfiles.d/*.conf 2>/dev/null | awk '$1 == "d" { print $2, $3, $4 ":" $5 }' |
    while read -r path mode owner; do
        mkdir -p "$path" && chown "$owner" "$path" && chmod "$mode" "$path" && ls -ld "$path"
    done
echo "--- base-addr: $(cat /proc/sys/dev/parport/parport0/base-addr), irq: $(cat /proc/sys/dev/parport/parport0/irq)"
