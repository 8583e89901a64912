# shellcheck shell=bash
# A clean Debian 12 root for 32-bit x86, for the stages that need one:
#   . tests/i386/root.sh; i386_root ROOT
# tests/packages/lib.sh's clean root (debootstrap --variant=minbase
# bookworm, cached in $TOVEL_CI_CACHE, default /var/cache/tovel-ci, made
# again after a week or when the mirror changed) with --arch=i386, its
# downloaded packages kept apart from amd64's. Needs root; i386 programs
# run on the 64-bit kernels of these machines.
here_i386=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=tests/packages/lib.sh
. "$here_i386/../packages/lib.sh"

# i386_root ROOT: ROOT made and entered, with a /dev/shm as a booted
# system has one.
i386_root() {
    local root=$1 cache=${TOVEL_CI_CACHE:-/var/cache/tovel-ci}
    make_root_tarball "$cache" i386 >/dev/null
    enter_root "$root" "$cache" i386
    mkdir -p "$root/dev/shm" && mount -t tmpfs -o mode=1777 shm "$root/dev/shm"
    echo "Architecture: $(in_root "$root" dpkg --print-architecture)"
}
