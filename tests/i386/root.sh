# A clean Debian 12 root for 32-bit x86, shared by the stages that need one:
#   . tests/i386/root.sh; i386_root ROOT
# makes ROOT from a tarball of debootstrap --arch=i386 --variant=minbase
# bookworm, kept in $TOVEL_CI_CACHE (default /var/cache/tovel-ci) and made
# again after a week or when this machine's mirror changed, then enters it
# as tests/packages/lib.sh's enter_root does (sources, name server, no
# service started, /proc, downloaded packages kept in the cache). Needs
# root; i386 programs run on the 64-bit kernels of these machines.
here_i386=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=tests/packages/lib.sh
. "$here_i386/../packages/lib.sh"

i386_cache=${TOVEL_CI_CACHE:-/var/cache/tovel-ci}
i386_tarball=$i386_cache/bookworm-i386-minbase.tar.gz

# mirror_of SUITE: the archive that this machine's apt reads SUITE from.
mirror_of() {
    apt-get indextargets --format '$(REPO_URI) $(RELEASE)' 'Identifier: Packages' |
        awk -v suite="$1" '$2 == suite { print $1; exit }'
}

make_i386_tarball() {
    local mirror=$1 fresh
    if [ -f "$i386_tarball" ] && [ "$(cat "$i386_tarball.mirror" 2>/dev/null)" = "$mirror" ] &&
        [ -z "$(find "$i386_tarball" -mtime +7)" ]; then
        echo "Cached i386 root: $i386_tarball"
        return
    fi
    mkdir -p "$i386_cache"
    fresh=$(mktemp -d "$i386_cache/i386-root.XXXXXX")
    chmod 755 "$fresh"
    echo "debootstrap --arch=i386 --variant=minbase bookworm from $mirror"
    debootstrap --arch=i386 --variant=minbase bookworm "$fresh" "$mirror" > "$i386_cache/i386-debootstrap.log" 2>&1 ||
        { tail -n 20 "$i386_cache/i386-debootstrap.log"; rm -rf --one-file-system "$fresh"; fail "debootstrap --arch=i386"; }
    chroot "$fresh" apt-get clean
    tar -C "$fresh" -czf "$i386_tarball.new" . && mv "$i386_tarball.new" "$i386_tarball"
    echo "$mirror" > "$i386_tarball.mirror"
    rm -rf --one-file-system "$fresh"
}

# i386_root ROOT: ROOT made from the cached tarball and entered; the
# simulated PC's machine files need a writable /dev/shm.
i386_root() {
    local root=$1 mirror security
    mirror=$(mirror_of bookworm); mirror=${mirror:-http://deb.debian.org/debian/}
    security=$(mirror_of bookworm-security); security=${security:-http://deb.debian.org/debian-security/}
    make_i386_tarball "$mirror"
    rm -rf --one-file-system "$root" && mkdir -p "$root"
    tar -C "$root" -xzf "$i386_tarball"
    chmod 755 "$root"
    echo 'Dpkg::Use-Pty "0";' > "$root/etc/apt/apt.conf.d/90tovel-ci"
    printf 'deb %s bookworm main\ndeb %s bookworm-updates main\ndeb %s bookworm-security main\n' \
        "$mirror" "$mirror" "$security" > "$root/etc/apt/sources.list"
    cp /etc/resolv.conf "$root/etc/resolv.conf"
    printf '#!/bin/sh\nexit 101\n' > "$root/usr/sbin/policy-rc.d" && chmod 755 "$root/usr/sbin/policy-rc.d"
    mount -t proc proc "$root/proc"
    mkdir -p "$root/dev/shm" && mount -t tmpfs -o mode=1777 shm "$root/dev/shm"
    mkdir -p "$i386_cache/archives-i386/partial"
    mount --bind "$i386_cache/archives-i386" "$root/var/cache/apt/archives"
    quietly in_root "$root" apt-get update -qq
    quietly in_root "$root" apt-get autoclean -qq
    echo "Root: $root ($(in_root "$root" dpkg --print-architecture), $(in_root "$root" sh -c '. /etc/os-release; echo "$PRETTY_NAME"'), apt from $mirror)"
}

# copy_checkout TOP DIR: the checkout's files (committed or not, ignored
# ones left out) copied to DIR.
copy_checkout() {
    local top=$1 dir=$2
    rm -rf "$dir" && mkdir -p "$dir"
    (cd "$top" && git ls-files -z --cached --others --exclude-standard) |
        (cd "$top" && tar -c --null --ignore-failed-read -T - -f - 2>/dev/null) | tar -x -C "$dir"
}
