#!/bin/bash
# Boots an emulated PC and runs guest steps in it against the hardware build
# of the port library.
#
#   run.sh --work-dir DIR --library LIB --project-version VERSION
#          [--about-module FILE]... [--program FILE]... [--file FILE]...
#          [--tmpfiles FILE]...
#          [--parallel-base BASE]... [--smp N] [--kernel-arg NAME=VALUE]...
#          --step FILE...
#
# The PC: qemu-system-x86_64 with software emulation (TCG), SeaBIOS, one
# parallel port (LPT1, 0x378; or one at each --parallel-base, in that order,
# the first on IRQ 7, the others on IRQ 5: a PCIe card's port at 0xD010, say,
# which SeaBIOS does not look for) and one serial port (COM1, 0x3F8: the console),
# one processor or N, the kernel's command line with each --kernel-arg
# (which the kernel hands to the steps as an environment variable),
# the host's Debian kernel from /boot, and an initramfs built here from
# busybox. In the guest, LIB is installed as <libdir>/libtovel.so.1 and each
# --about-module file in its private directory <libdir>/tovel/, each --program goes
# to /opt/tovel/bin, each --file to its own path, each with the
# shared libraries ldd names, each --tmpfiles entry NAME.tmpfiles to
# /usr/lib/tmpfiles.d/NAME.conf (which steps/load-parport-driver.sh
# applies); the kernel's parallel-port modules go to /opt/tovel/modules;
# the --step scripts run in the given order as root from guest-init.sh,
# which then powers the PC off; VERSION is the release the
# programs were built as, which the steps expect them to print.
#
# Exit status: 0 when every step passed, 1 when one failed or the guest did
# not finish, 77 (skipped) when the host lacks QEMU, a kernel, busybox or
# libcap's tools.
#
# Environment: TOVEL_GUEST_KERNEL (default: the newest /boot/vmlinuz-*),
# TOVEL_GUEST_TIMEOUT (seconds until QEMU is killed, default 300),
# TOVEL_GUEST_INSTALLED_ROOT (a root with the Debian packages installed: the
# library, its About module, its tmpfiles.d entries and every program that
# the packages install are taken from there instead of LIB and the files
# given, so that the steps prove what users install).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
work_dir='' library='' version=''
about_modules=() programs=() files=() tmpfiles=() steps=() parallel_bases=() kernel_args=() smp=1
while (($#)); do
    case $1 in
        --work-dir) work_dir=$2 ;;
        --library) library=$2 ;;
        --project-version) version=$2 ;;
        --about-module) about_modules+=("$2") ;;
        --program) programs+=("$2") ;;
        --file) files+=("$2") ;;
        --tmpfiles) tmpfiles+=("$2") ;;
        --step) steps+=("$2") ;;
        --parallel-base) parallel_bases+=("$2") ;;
        --smp) smp=$2 ;;
        --kernel-arg) kernel_args+=("$2") ;;
        *) echo "run.sh: unknown argument $1" >&2; exit 2 ;;
    esac
    shift 2
done
[[ $work_dir && $library && $version && ${#steps[@]} -gt 0 ]] ||
    { echo "run.sh: --work-dir, --library, --project-version and --step are required" >&2; exit 2; }

# The name of a tmpfiles.d entry as installed: NAME.conf for NAME.tmpfiles
# (as built) or NAME.conf.
entry_name() {
    local name
    name=$(basename "$1")
    name=${name%.tmpfiles}
    echo "${name%.conf}.conf"
}

if [[ -n ${TOVEL_GUEST_INSTALLED_ROOT:-} ]]; then
    installed=$TOVEL_GUEST_INSTALLED_ROOT
    library=$(find "$installed/usr/lib" -maxdepth 2 -name libtovel.so.1 -not -path '*/tovel/*' | head -n 1)
    [[ -n $library ]] || { echo "run.sh: no libtovel.so.1 installed in $installed" >&2; exit 1; }
    for i in "${!about_modules[@]}"; do
        module=$(dirname "$library")/tovel/$(basename "${about_modules[$i]}")
        [[ -e $module ]] && about_modules[$i]=$module
    done
    for i in "${!programs[@]}"; do
        program=$installed/usr/bin/$(basename "${programs[$i]}")
        [[ -e $program ]] && programs[$i]=$program
    done
    for i in "${!tmpfiles[@]}"; do
        entry=$installed/usr/lib/tmpfiles.d/$(entry_name "${tmpfiles[$i]}")
        [[ -e $entry ]] && tmpfiles[$i]=$entry
    done
    echo "emulated PC: from the installed root: $library ${about_modules[*]} $(printf '%s\n' "${programs[@]}" | grep "^$installed" | tr '\n' ' ')"
fi

skip() {
    echo "SKIPPED emulated PC: $* (Debian: qemu-system-x86 linux-image-amd64 busybox-static libcap2-bin)"
    exit 77
}

qemu=$(command -v qemu-system-x86_64) || skip "qemu-system-x86_64 not found"
kernel=${TOVEL_GUEST_KERNEL:-$(ls /boot/vmlinuz-* 2>/dev/null | sort -V | tail -n 1 || true)}
[[ -n $kernel && -r $kernel ]] || skip "no readable kernel in /boot (set TOVEL_GUEST_KERNEL)"
busybox=$(command -v busybox) || skip "busybox not found"
setcap=$(PATH=$PATH:/usr/sbin:/sbin command -v setcap) || skip "setcap not found"
getcap=$(PATH=$PATH:/usr/sbin:/sbin command -v getcap) || skip "getcap not found"
timeout_s=${TOVEL_GUEST_TIMEOUT:-300}

now_ms() { echo $(($(date +%s%N) / 1000000)); }
# Seconds since the millisecond time $1, with one decimal.
elapsed() { local ms=$(($(now_ms) - $1)); printf '%d.%d' $((ms / 1000)) $((ms % 1000 / 100)); }
started=$(now_ms)

root=$work_dir/root
rm -rf "$root"
mkdir -p "$root"/usr/{bin,sbin,lib,lib64} "$root"/{dev,proc,sys,tmp,etc,opt/tovel/bin,opt/tovel/steps}
for d in bin sbin lib lib64; do ln -s usr/$d "$root/$d"; done

# Copies FILE to DEST in the guest together with every shared library that
# ldd lists for it, each at the path the host's loader found it.
install_with_libraries() {
    local file=$1 dest=$2 lib
    mkdir -p "$root$(dirname "$dest")"
    cp -L "$file" "$root$dest"
    { ldd "$file" 2>/dev/null || true; } | sed -n 's|.*=> \(/[^ ]*\) .*|\1|p; s|^[[:space:]]*\(/[^ ]*\) (.*|\1|p' |
        while read -r lib; do
            [[ -e $root$lib ]] && continue
            mkdir -p "$root$(dirname "$lib")"
            cp -L "$lib" "$root$lib"
        done
}

install_with_libraries "$busybox" /usr/bin/busybox
install_with_libraries "$setcap" /usr/sbin/setcap
install_with_libraries "$getcap" /usr/sbin/getcap
for p in "${programs[@]}"; do install_with_libraries "$p" "/opt/tovel/bin/$(basename "$p")"; done
for f in "${files[@]}"; do install_with_libraries "$f" "$f"; done
mkdir -p "$root/usr/lib/tmpfiles.d"
for f in "${tmpfiles[@]}"; do cp "$f" "$root/usr/lib/tmpfiles.d/$(entry_name "$f")"; done
# The library goes where an installed one lives: the C library's directory,
# which the loader also searches for programs that hold file capabilities.
libdir=$({ ldd "$library" 2>/dev/null || true; } | sed -n 's|.*=> \(/[^ ]*\)/libc\.so\.6 .*|\1|p')
libdir=${libdir:-/usr/lib}
install_with_libraries "$library" "$libdir/libtovel.so.1"
for f in "${about_modules[@]}"; do install_with_libraries "$f" "$libdir/tovel/$(basename "$f")"; done
echo "$libdir/libtovel.so.1" > "$root/opt/tovel/library"
echo "$version" > "$root/opt/tovel/version"

# The kernel's parallel-port modules, from the kernel's own package, for the
# steps that load them as udev would (they may be compressed).
modules=/lib/modules/$(basename "$kernel" | sed 's/^vmlinuz-//')
mkdir -p "$root/opt/tovel/modules"
for m in parport/parport parport/parport_pc char/ppdev char/lp; do
    for f in "$modules/kernel/drivers/$m.ko" "$modules/kernel/drivers/$m.ko.xz"; do
        case $f in
            *.xz) [[ -r $f ]] && xz -dc "$f" > "$root/opt/tovel/modules/$(basename "$m").ko" ;;
            *) [[ -r $f ]] && cp "$f" "$root/opt/tovel/modules/" ;;
        esac
    done
done

i=0
for s in "${steps[@]}"; do
    i=$((i + 1))
    cp "$s" "$root/opt/tovel/steps/$(printf '%02d' $i)-$(basename "$s")"
done
cp "$here/guest-init.sh" "$root/init"
chmod 0755 "$root/init"

initrd=$work_dir/initrd.cpio
(cd "$root" && find . | "$busybox" cpio -o -H newc 2>/dev/null) > "$initrd"
echo "emulated PC: kernel $kernel, initramfs $(($(stat -c %s "$initrd") / 1024)) KiB built in $(elapsed "$started") s"

# QEMU's parallel ports, none of them wired to anything on the host.
parallel=(-parallel null)
if ((${#parallel_bases[@]})); then
    parallel=()
    for i in "${!parallel_bases[@]}"; do
        irq=7
        ((i == 0)) || irq=5
        parallel+=(-chardev "null,id=lpt$i" -device "isa-parallel,chardev=lpt$i,iobase=${parallel_bases[$i]},irq=$irq")
    done
fi

log=$work_dir/serial.log
# boot: the PC run once, its console in $log and on standard output.
boot() {
    : > "$log"
    booted=$(now_ms)
    qemu_rc=0
    timeout --kill-after=5 "$timeout_s" "$qemu" \
        -accel tcg -machine pc -nodefaults -m 512 -smp "$smp" -display none -no-reboot \
        -kernel "$kernel" -initrd "$initrd" \
        -append "console=ttyS0 quiet panic=-1 clocksource=hpet tovel.emulated_pc=1${kernel_args[*]/#/ }" \
        -serial "file:$log" "${parallel[@]}" \
        < /dev/null || qemu_rc=$?
    tr -d '\r' < "$log"
    echo "emulated PC: guest ran $(elapsed "$booted") s, stage $(elapsed "$started") s"
}
boot
# The kernel's parallel-port core can oops on its own list of a port's
# devices (parport_release, while one of them is stopped holding the claim;
# about once in forty guests here): its flaw, not the library's, whose
# steps cannot go on after it. Such a PC is booted once more; a second oops,
# or one elsewhere in the kernel, fails.
if grep -q '^@@tovel kernel oops after ' "$log" && grep -q 'parport_release\|parport_claim' "$log"; then
    echo "--- the kernel oopsed in its parallel-port core (its own flaw): the PC booted once more"
    boot
fi

if ((qemu_rc == 124 || qemu_rc == 137)); then
    echo "FAILED emulated PC: killed after ${timeout_s} s"
    exit 1
fi
((qemu_rc == 0)) || { echo "FAILED emulated PC: qemu exited with $qemu_rc"; exit 1; }
done_line=$(tr -d '\r' < "$log" | grep '^@@tovel done ' || true)
ran=$(tr -d '\r' < "$log" | grep -c '^@@tovel step .* rc=' || true)
oops=$(tr -d '\r' < "$log" | grep '^@@tovel kernel oops after ' || true)
if [[ -n $oops ]]; then
    echo "FAILED emulated PC: ${oops#@@tovel }"
    exit 1
fi
if [[ $done_line != "@@tovel done failed=0" ]]; then
    echo "FAILED emulated PC: ${done_line:-the guest stopped before its last step}"
    exit 1
fi
if ((ran != ${#steps[@]})); then
    echo "FAILED emulated PC: $ran of ${#steps[@]} steps reported"
    exit 1
fi
echo "PASSED emulated PC: ${#steps[@]} steps"
