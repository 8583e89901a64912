#!/bin/bash
# The booted link PC: the Debian packages as an operator installs them, on
# a whole Debian 12 booted with systemd in an emulated PC.
#
#   run.sh --debs DIR [--arch amd64|i386] [--probe-program FILE]
#          [--work-dir DIR] [--artefacts DIR] [--keep]
#
# A clean bookworm root of the architecture (default amd64) with systemd,
# udev, kmod and Debian's kernel (amd64, or 686 for i386; debootstrap,
# cached as a tarball in $TOVEL_CI_CACHE, default /var/cache/tovel-ci, made
# again after a week; each architecture's downloaded packages kept apart),
# the packages of DIR installed with apt, morvane.service enabled, and a
# probe unit that runs guest/probe.sh once the system is up, then powers
# the PC off. The root becomes a disk image (mkfs.ext4 -d) that QEMU
# (qemu-system-x86_64, or qemu-system-i386) boots under software emulation
# with SeaBIOS and the root's own kernel and initrd, once as the link PC
# (LPT1 at 0x378, whose status port reads both carriers on; it reboots once
# on its way) and once as a
# PC with no parallel port; the status file it printed passes promtool.
# --probe-program gives the emulated PC's probe program (tovel_guest_test)
# built for that architecture: the link PC runs it through tovel-run
# (guest/tovel-run.sh). The link PC's dashboard socket is enabled, with a
# drop-in that listens on its network, which QEMU forwards to this host:
# headless Chromium opens the page there while the probe holds the link
# keyed, held by SIGUSR1, held by morvanectl with a reason that is markup,
# and failing on an option that is markup (dashboard_look.py);
# the screenshots and DOMs go to --artefacts DIR (default: the work
# directory's name with -artefacts).
# The probe reports on the serial console:
#   @@probe ok NAME | @@probe FAILED NAME: WHY | @@probe done failed=N
# Needs root and Debian's mirror. Exit status 0 when every check passed.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

debs='' arch=amd64 probe_program='' work_dir='' artefacts='' keep=false
while (($#)); do
    case $1 in
        --debs) debs=$2; shift ;;
        --arch) arch=$2; shift ;;
        --probe-program) probe_program=$2; shift ;;
        --work-dir) work_dir=$2; shift ;;
        --artefacts) artefacts=$2; shift ;;
        --keep) keep=true ;;
        *) echo "run.sh: unknown argument $1" >&2; exit 2 ;;
    esac
    shift
done
[[ -n $debs ]] || { echo "run.sh: --debs DIR is required" >&2; exit 2; }
# What differs between the architectures: Debian's kernel, QEMU, and the
# cache's names (amd64's have no suffix).
case $arch in
    amd64) kernel_package=linux-image-amd64 qemu=qemu-system-x86_64 suffix='' ;;
    i386) kernel_package=linux-image-686 qemu=qemu-system-i386 suffix=-i386 ;;
    *) echo "run.sh: --arch takes amd64 or i386, not '$arch'" >&2; exit 2 ;;
esac
[[ -z $probe_program || -x $probe_program ]] || { echo "run.sh: no program $probe_program" >&2; exit 2; }
[ "$(id -u)" -eq 0 ] || { echo "run.sh: needs root (debootstrap, chroot)" >&2; exit 2; }
debs=$(cd "$debs" && pwd)
"$here/../../scripts/install-deps" booted-pc

stage_start=$SECONDS
step() { echo; echo "=== booted link PC ($arch): $* [$((SECONDS - stage_start)) s]"; }
fail() { echo "FAILED booted link PC ($arch): $*" >&2; exit 1; }

cache=${TOVEL_CI_CACHE:-/var/cache/tovel-ci}
work_dir=${work_dir:-$(mktemp -d /tmp/tovel-linkpc.XXXXXX)}
mkdir -p "$work_dir" && work_dir=$(cd "$work_dir" && pwd)
root=$work_dir/root
log=$work_dir/setup.log
: > "$log"
unmount_root() {
    local m
    for m in $(findmnt -rn -o TARGET | grep -E "^$root(/|$)" | sort -r); do umount "$m" || umount -l "$m"; done
}
trap 'status=$?; unmount_root; $keep || [ $status -ne 0 ] || rm -rf --one-file-system "$work_dir"; exit $status' EXIT
quietly() { "$@" >> "$log" 2>&1 || { tail -n 30 "$log"; fail "$* (whole log: $log)"; }; }
in_root() {
    chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LC_ALL=C.UTF-8 DEBIAN_FRONTEND=noninteractive "$@"
}

# The archive this machine's apt uses for bookworm, and its security archive.
repo_of() { apt-get indextargets --format '$(REPO_URI) $(RELEASE)' 'Identifier: Packages' | awk -v r="$1" '$2 == r { print $1; exit }'; }
mirror=$(repo_of bookworm); mirror=${mirror:-http://deb.debian.org/debian/}
security=$(repo_of bookworm-security); security=${security:-http://deb.debian.org/debian-security/}

step "root"
tarball=$cache/bookworm-linkpc$suffix.tar.gz debootstrap_log=$cache/linkpc$suffix-debootstrap.log
if [ -f "$tarball" ] && [ "$(cat "$tarball.mirror" 2>/dev/null)" = "$mirror" ] && [ -z "$(find "$tarball" -mtime +7)" ]; then
    echo "cached: $tarball"
else
    mkdir -p "$cache"
    fresh=$(mktemp -d "$cache/linkpc.XXXXXX")
    chmod 755 "$fresh"
    echo "debootstrap --arch=$arch bookworm from $mirror"
    debootstrap --arch="$arch" --variant=minbase --include=systemd,systemd-sysv,udev,kmod,$kernel_package,initramfs-tools \
        bookworm "$fresh" "$mirror" > "$debootstrap_log" 2>&1 ||
        { tail -n 20 "$debootstrap_log"; rm -rf --one-file-system "$fresh"; fail "debootstrap"; }
    chroot "$fresh" apt-get clean
    tar -C "$fresh" -czf "$tarball.new" . && mv "$tarball.new" "$tarball"
    echo "$mirror" > "$tarball.mirror"
    rm -rf --one-file-system "$fresh"
fi
rm -rf --one-file-system "$root" && mkdir -p "$root"
tar -C "$root" -xzf "$tarball"

step "packages installed with apt"
printf 'deb %s bookworm main\ndeb %s bookworm-security main\n' "$mirror" "$security" > "$root/etc/apt/sources.list"
cp /etc/resolv.conf "$root/etc/resolv.conf"
# Nothing starts in the chroot: the services start when the PC boots.
printf '#!/bin/sh\nexit 101\n' > "$root/usr/sbin/policy-rc.d" && chmod 755 "$root/usr/sbin/policy-rc.d"
mount -t proc proc "$root/proc"
mkdir -p "$cache/archives$suffix/partial" && mount --bind "$cache/archives$suffix" "$root/var/cache/apt/archives"
mkdir -p "$root/opt/probe/debs"
# What a link PC without a desktop installs: the library, the link's
# service and tovel-run (for the probe program); not the window.
for deb in "$debs"/*.deb; do
    case $(dpkg-deb -f "$deb" Package) in libtovel1 | morvaned | tovel-run) cp "$deb" "$root/opt/probe/debs/" ;; esac
done
# The upgrade that unattended-upgrades would make: the same morvaned again,
# with a higher version.
rm -rf "$work_dir/repack" && mkdir -p "$root/opt/probe/upgrade" "$work_dir/repack"
morvaned_deb=$(ls "$root"/opt/probe/debs/morvaned_*.deb)
dpkg-deb -R "$morvaned_deb" "$work_dir/repack/morvaned"
sed -i 's/^Version: .*/&+linkpc1/' "$work_dir/repack/morvaned/DEBIAN/control"
quietly dpkg-deb -b "$work_dir/repack/morvaned" "$root/opt/probe/upgrade/morvaned_upgrade.deb"
quietly in_root apt-get update -qq
quietly in_root sh -c 'apt-get install -y -qq --no-install-recommends /opt/probe/debs/*.deb'
in_root dpkg-query -W -f='${Package} ${Version}\n' $(cd "$root/opt/probe/debs" && for d in *.deb; do echo "${d%%_*}"; done)
desktop=$(in_root dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' | awk '$1 == "ii" && $2 ~ /^(libqt6|libgl1|libegl1|libx11-|libxcb1|libwayland)/ { print $2 }')
[ -z "$desktop" ] || fail "the link PC's packages brought in a desktop's libraries: $(echo $desktop)"
echo "the link PC has no Qt, Mesa or X library"
unmount_root
rm -f "$root/usr/sbin/policy-rc.d"

step "the operator's setup: the service enabled; the probe"
quietly in_root systemctl enable morvane.service
cp "$here/guest/probe.sh" "$root/opt/probe/probe.sh" && chmod 755 "$root/opt/probe/probe.sh"
cp "$here/guest/probe.service" "$root/etc/systemd/system/probe.service"
if [[ -n $probe_program ]]; then
    cp "$here/guest/tovel-run.sh" "$root/opt/probe/tovel-run.sh"
    cp "$probe_program" "$root/opt/probe/tovel_guest_test" && chmod 755 "$root/opt/probe/tovel_guest_test"
else
    echo "no --probe-program: the link PC does not try tovel-run"
fi
quietly in_root systemctl enable probe.service
# The dashboard: its socket enabled, listening on the PC's network as a
# drop-in puts it (FreeBind: before the address is up), the network
# QEMU's user network at a fixed address.
cp "$here/guest/dashboard.sh" "$root/opt/probe/dashboard.sh"
quietly in_root systemctl enable morvane-dashboard.socket systemd-networkd.service
mkdir -p "$root/etc/systemd/system/morvane-dashboard.socket.d"
printf '[Socket]\nListenStream=\nListenStream=10.0.2.15:8373\nFreeBind=yes\n' \
    > "$root/etc/systemd/system/morvane-dashboard.socket.d/network.conf"
printf '[Match]\nName=en*\n\n[Network]\nAddress=10.0.2.15/24\n' > "$root/etc/systemd/network/10-qemu.network"
# Its quiet end after 5 s rather than a minute, so that the probe sees it
# end and the socket start it again.
mkdir -p "$root/etc/systemd/system/morvane-dashboard.service.d"
printf '[Service]\nExecStart=\nExecStart=morvane-dashboard --idle-exit 5\n' \
    > "$root/etc/systemd/system/morvane-dashboard.service.d/quiet.conf"
# The serial console is the probe's: no login prompt hangs it up.
quietly in_root systemctl mask serial-getty@ttyS0.service
echo '/dev/vda / ext4 rw,errors=remount-ro 0 1' > "$root/etc/fstab"
echo linkpc > "$root/etc/hostname"
# The kernel's drivers that a link PC does not need stay out of the image.
modules=$(ls -d "$root"/lib/modules/*/kernel/drivers)
rm -rf "$modules"/{gpu,media,net/wireless,net/ethernet,infiniband,staging,bluetooth,iio,isdn,sound} "${modules%/drivers}/sound"
quietly in_root sh -c 'depmod -a $(ls /lib/modules)'
rm -rf "$root"/usr/share/{doc,locale}/* "$root"/var/cache/apt/*.bin
image=$work_dir/disk.img
size_mb=$(( $(du -sm "$root" | cut -f1) * 13 / 10 + 200 ))
quietly mkfs.ext4 -q -F -d "$root" -L linkpc "$image" "${size_mb}M"
echo "image: $size_mb MiB"

kernel=$(ls "$root"/boot/vmlinuz-* | sort -V | tail -n 1)
initrd=$(ls "$root"/boot/initrd.img-* | sort -V | tail -n 1)
failed=0
# boot NAME QEMU-ARGS...: one boot of the image, its checks counted.
boot() {
    local name=$1 serial=$work_dir/$1.serial.log started=$SECONDS rc=0 done_line
    shift
    step "boot: $name"
    : > "$serial"
    timeout --kill-after=5 "${TOVEL_LINKPC_TIMEOUT:-360}" "$qemu" \
        -accel tcg -machine pc -nodefaults -m 1024 -smp 2 -display none -no-reboot \
        -kernel "$kernel" -initrd "$initrd" \
        -append "root=/dev/vda rw console=ttyS0 quiet panic=-1 tovel.probe=$name tovel.emulated_pc=1 ${append:-}" \
        -drive "file=$image,if=virtio,format=raw" -serial "file:$serial" "$@" < /dev/null || rc=$?
    tr -d '\r' < "$serial" | grep -a '^@@probe \|^[^@].*' | grep -av '^\s*$' | sed -n '/@@probe begin/,$p'
    echo "guest ran $((SECONDS - started)) s"
    done_line=$(tr -d '\r' < "$serial" | grep -a '^@@probe done ' || true)
    if ((rc != 0)); then
        echo "FAILED boot $name: qemu exit status $rc (killed after a time-out: 124, 137)"; failed=$((failed + 1))
    elif [[ $done_line != '@@probe done failed=0' ]]; then
        echo "FAILED boot $name: ${done_line:-the probe did not finish}"; failed=$((failed + 1))
    fi
}
# First the PC without a parallel port, on a copy (-snapshot): the link
# PC's own boot ends with the packages removed.
boot no-port -snapshot
# The link PC on QEMU's user network: its dashboard forwarded to this
# host, and the host's listener that looks at it when the probe asks.
free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
page_port=$(free_port) look_port=$(free_port)
artefacts=${artefacts:-$work_dir-artefacts}
mkdir -p "$artefacts" && artefacts=$(cd "$artefacts" && pwd)
python3 "$here/dashboard_look.py" "$look_port" "$page_port" "$artefacts" > "$work_dir/dashboard.log" 2>&1 &
look_pid=$!
# The link PC reboots once, held: a reset starts it again where -no-reboot
# would end QEMU.
append="tovel.look_port=$look_port" boot link-pc -parallel null -action reboot=reset \
    -netdev "user,id=net0,hostfwd=tcp:127.0.0.1:$page_port-10.0.2.15:8373" -device virtio-net-pci,netdev=net0
kill "$look_pid" 2>/dev/null || true
wait "$look_pid" 2>/dev/null || true
cat "$work_dir/dashboard.log"
looked=true
for state in keyed held operator-hold failing; do
    grep -q "^@@dashboard ok dashboard $state:" "$work_dir/dashboard.log" || looked=false
done
$looked && echo "the dashboard's screenshots and DOMs: $artefacts" ||
    { echo "FAILED: the dashboard as the browser showed it (see $artefacts)"; failed=$((failed + 1)); }
# The status file as the probe printed it, as node_exporter would take it.
metrics=$work_dir/morvane.prom
tr -d '\r' < "$work_dir/link-pc.serial.log" | sed -n '/^@@probe file begin/,/^@@probe file end/p' | sed '1d;$d' > "$metrics"
if [[ ! -s $metrics ]]; then
    echo "FAILED: no status file from the link PC"; failed=$((failed + 1))
elif promtool=$(command -v promtool); then
    "$promtool" check metrics < "$metrics" && echo "promtool check metrics: the status file passes" ||
        { echo "FAILED: promtool check metrics"; failed=$((failed + 1)); }
else
    echo "FAILED: promtool not found (Debian: prometheus)"; failed=$((failed + 1))
fi

((failed == 0)) || fail "$failed boot(s) failed"
echo "PASSED booted link PC ($arch) [$((SECONDS - stage_start)) s]"
