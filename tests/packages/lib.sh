# shellcheck shell=bash
# Helpers of run.sh: the package builds, the clean root, and the checks on
# tovel-run's rights that neither autopkgtest nor piuparts makes.

stage_start=$SECONDS
log=/dev/null
step() { echo; echo "=== $* [$((SECONDS - stage_start)) s]"; }
fail() { echo "FAILED packages: $*" >&2; exit 1; }
# quietly CMD...: CMD's output goes to $log, shown only when CMD fails.
quietly() {
    "$@" >> "$log" 2>&1 || { tail -n 30 "$log"; fail "$* (whole log: $log)"; }
}

# export_tree TOP DIR: the checkout's files (committed or not, ignored ones
# left out) copied to DIR.
export_tree() {
    local top=$1 dir=$2
    rm -rf "$dir" && mkdir -p "$dir"
    (cd "$top" && git ls-files -z --cached --others --exclude-standard) |
        (cd "$top" && tar -c --null --ignore-failed-read -T - -f - 2>/dev/null) | tar -x -C "$dir"
}

# build_packages TREE JOBS OUT [VERSION]: dpkg-buildpackage -b in TREE, the
# packages moved to OUT. With VERSION, the tree already built there is
# packaged again under that version, with nothing compiled again (-nc: its
# build stamp stands).
build_packages() {
    local tree=$1 jobs=$2 out=$3 version=${4:-} options=()
    if [ -n "$version" ]; then
        options=(-nc)
        sed -i "1s/([^)]*)/($version)/" "$tree/debian/changelog"
    fi
    mkdir -p "$out"
    (cd "$tree" && dpkg-buildpackage -us -uc -b "-j$jobs" "${options[@]}") > "$out/build.log" 2>&1 ||
        { tail -n 40 "$out/build.log"; fail "dpkg-buildpackage (whole log: $out/build.log)"; }
    mv "$tree"/../*.deb "$tree"/../*.changes "$tree"/../*.buildinfo "$out/"
    grep -E '^[0-9]+% tests passed' "$out/build.log" || true
}

# debian_sources: this machine's apt lines for Debian 12 (bookworm and its
# updates and security suites), as apt itself reads its sources.
debian_sources() {
    # shellcheck disable=SC2016 # apt's own $(FIELD) names
    apt-get indextargets --format 'deb $(SITE) $(RELEASE) $(COMPONENT)' 'Identifier: Packages' |
        grep -E ' bookworm(-updates|-security)? ' | sort -u
}

# main_mirror: the mirror of bookworm itself among the apt lines on stdin.
main_mirror() { awk '$3 == "bookworm" { print $2; exit }'; }

# make_root_tarball CACHE [ARCH]: a clean root, debootstrap --variant=minbase
# bookworm (with man-db, which man -w needs) for this machine's architecture
# or ARCH, kept in CACHE and made again after a week or when this machine's
# Debian sources changed (they are kept beside it, in CACHE/sources.list,
# or CACHE/ARCH-sources.list). Prints the tarball's path.
make_root_tarball() {
    local cache=$1 arch=${2:-} tarball sources_file log sources fresh mirror
    tarball=$cache/bookworm-minbase${arch:+-$arch}.tar.gz
    sources_file=$cache/${arch:+$arch-}sources.list log=$cache/${arch:+$arch-}debootstrap.log
    sources=$(debian_sources)
    [ -n "$sources" ] || sources=$(printf 'deb http://deb.debian.org/debian %s main\n' bookworm bookworm-updates)
    if [ -f "$tarball" ] && [ "$(cat "$sources_file" 2>/dev/null)" = "$sources" ] &&
        [ -z "$(find "$tarball" -mtime +7)" ]; then
        echo "$tarball"
        return
    fi
    mkdir -p "$cache"
    fresh=$(mktemp -d "$cache/root.XXXXXX")
    chmod 755 "$fresh"
    mirror=$(main_mirror <<<"$sources")
    echo "debootstrap ${arch:+--arch=$arch }--variant=minbase bookworm from $mirror" >&2
    debootstrap ${arch:+"--arch=$arch"} --variant=minbase --include=man-db bookworm "$fresh" "$mirror" > "$log" 2>&1 ||
        { tail -n 20 "$log" >&2; rm -rf --one-file-system "$fresh"; fail "debootstrap"; }
    chroot "$fresh" apt-get clean
    tar -C "$fresh" -czf "$tarball.new" . && mv "$tarball.new" "$tarball"
    echo "$sources" > "$sources_file"
    rm -rf --one-file-system "$fresh"
    echo "$tarball"
}

# enter_root ROOT CACHE [ARCH]: ROOT unpacked from CACHE's tarball (of ARCH,
# if given: make_root_tarball makes it), with its sources, a name server,
# /proc, downloaded packages kept in CACHE/archives (CACHE/archives-ARCH)
# between runs, no service started, and apt's lists read.
enter_root() {
    local root=$1 cache=$2 arch=${3:-} archives=$2/archives${3:+-$3}
    rm -rf --one-file-system "$root" && mkdir -p "$root"
    tar -C "$root" -xzf "$cache/bookworm-minbase${arch:+-$arch}.tar.gz"
    chmod 755 "$root"
    cp "$cache/${arch:+$arch-}sources.list" "$root/etc/apt/sources.list"
    echo 'Dpkg::Use-Pty "0";' > "$root/etc/apt/apt.conf.d/90tovel-ci"
    cp /etc/resolv.conf "$root/etc/resolv.conf"
    printf '#!/bin/sh\nexit 101\n' > "$root/usr/sbin/policy-rc.d" && chmod 755 "$root/usr/sbin/policy-rc.d"
    mount -t proc proc "$root/proc"
    mkdir -p "$archives/partial"
    mount --bind "$archives" "$root/var/cache/apt/archives"
    quietly in_root "$root" apt-get update -qq
    quietly in_root "$root" apt-get autoclean -qq   # what the mirror no longer has leaves the kept archives
}

# leave_root ROOT: everything mounted under ROOT unmounted.
leave_root() {
    local root=$1 mounts
    [ -d "$root" ] || return 0
    mounts=$(findmnt -rn -o TARGET | grep -E "^$root(/|$)" | sort -r) || true
    for m in $mounts; do umount "$m" || umount -l "$m"; done
}

in_root() {
    local root=$1; shift
    chroot "$root" env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
        HOME=/root LC_ALL=C.UTF-8 DEBIAN_FRONTEND=noninteractive "$@"
}

tovel_run=/usr/bin/tovel-run

# rights ROOT: every file of ROOT with a capability, a set-user-ID or a
# set-group-ID bit, one a line: path, owner:group, mode, capabilities.
rights() {
    local root=$1 path
    {
        find "$root" -xdev -type f \( -perm -4000 -o -perm -2000 \) -print
        getcap -r "$root" 2>/dev/null | awk '{print $1}'
    } | sort -u | while read -r path; do
        path=${path#"$root"}
        printf '%s %s %s\n' "$path" "$(in_root "$root" stat -c '%U:%G %a' "$path")" \
            "$(getcap "$root$path" | awk '{print $2}')"
    done
}

# has_tovel_run_rights ROOT: tovel-run is root:kmem 2755 with cap_sys_rawio
# in its permitted set (effective or not: it raises the capability itself).
has_tovel_run_rights() {
    # Not grep -q: rights would die of SIGPIPE, and pipefail fail the test.
    rights "$1" | grep -E "^$tovel_run root:kmem 2755 (.*,)?cap_sys_rawio=e?i?p(\$| )" >/dev/null
}

# check_rights ROOT PACKAGE...: every file with a right belongs to a
# package, and of the PACKAGEs' files tovel-run alone has one, and exactly
# the rights it needs.
check_rights() {
    local root=$1 line path owner; shift
    echo "Every file with a capability, set-user-ID or set-group-ID bit, and its package:"
    while read -r line; do
        path=${line%% *}
        # dpkg may know a file under /bin or /sbin, which are links into /usr.
        owner=$({ in_root "$root" dpkg-query -S "$path" 2>/dev/null ||
                  in_root "$root" dpkg-query -S "${path#/usr}" 2>/dev/null || true; } | head -n 1 | cut -d: -f1)
        echo "  $line (${owner:-no package})"
        [ -n "$owner" ] || fail "$path carries a right and no package owns it"
        if printf '%s\n' "$@" | grep -qx "$owner" && [ "$path" != "$tovel_run" ]; then
            fail "$path of package $owner carries a right: only $tovel_run may"
        fi
    done < <(rights "$root")
    has_tovel_run_rights "$root" || fail "$tovel_run lacks root:kmem 2755 and cap_sys_rawio"
    echo "Of the packages' own files only $tovel_run, with exactly its rights"
}

# in_root_deb ROOT DEB: DEB copied into ROOT; prints its path there.
in_root_deb() {
    mkdir -p "$1/tmp/debs" && cp "$2" "$1/tmp/debs/" && echo "/tmp/debs/${2##*/}"
}

# check_statoverride ROOT PREVIOUS CURRENT: tovel-run's postinst leaves a
# local dpkg-statoverride alone when it is installed (PREVIOUS, a .deb) and
# upgraded (to CURRENT), and grants the rights again once the override is
# gone.
check_statoverride() {
    local root=$1 deb; shift
    in_root "$root" dpkg -P tovel-run >/dev/null
    in_root "$root" dpkg-statoverride --add root root 0750 "$tovel_run"
    for deb in "$@"; do
        deb=$(in_root_deb "$root" "$deb")
        in_root "$root" dpkg -i "$deb" >/dev/null 2>&1 || fail "dpkg -i $deb with a statoverride"
        if [ -n "$(getcap "$root$tovel_run")" ] || [ "$(stat -c '%U:%G %a' "$root$tovel_run")" != 'root:root 750' ]; then
            fail "dpkg -i $deb did not leave a local dpkg-statoverride alone: $(rights "$root" | grep "^$tovel_run ")"
        fi
    done
    in_root "$root" dpkg-statoverride --remove "$tovel_run"
    in_root "$root" dpkg -i "$deb" >/dev/null 2>&1
    has_tovel_run_rights "$root" || fail "tovel-run's rights not granted once the statoverride was gone"
    echo "A local dpkg-statoverride is left alone on install and upgrade"
}

# check_setcap_failure ROOT DEB: on a file system without capabilities
# (setcap fails), tovel-run's configure step (DEB's) still succeeds and
# says what to do.
check_setcap_failure() {
    local root=$1 deb output
    deb=$(in_root_deb "$root" "$2")
    printf '#!/bin/sh\necho "Failed to set capabilities on file %s (Operation not supported)" >&2\nexit 1\n' "$tovel_run" \
        > "$root/usr/local/sbin/setcap"
    chmod 755 "$root/usr/local/sbin/setcap"
    output=$(in_root "$root" dpkg -i "$deb" 2>&1) || fail "tovel-run's postinst failed when setcap failed: $output"
    rm "$root/usr/local/sbin/setcap"
    grep -qE "setcap cap_sys_rawio\+e?p $tovel_run" <<<"$output" ||
        fail "tovel-run's postinst did not say what to do when setcap failed: $output"
    in_root "$root" dpkg -i "$deb" >/dev/null 2>&1
    has_tovel_run_rights "$root" || fail "tovel-run's rights not granted again once setcap worked"
    echo "When setcap fails the postinst says so and what to do"
}
