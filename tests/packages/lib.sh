# Helpers of run.sh: the package build, the clean root and the checks made on
# it from outside.

stage_start=$SECONDS
log=/dev/null
step() { echo; echo "=== $* [$((SECONDS - stage_start)) s]"; }
fail() { echo "FAILED packages: $*" >&2; exit 1; }
elapsed() { echo "$((SECONDS - stage_start)) s"; }
# quietly CMD...: CMD's output goes to $log, shown only when CMD fails.
quietly() {
    "$@" >> "$log" 2>&1 || { tail -n 30 "$log"; fail "$* (whole log: $log)"; }
}

# copy_checkout TOP DIR: the checkout's files (committed or not, ignored
# ones left out) copied to DIR.
copy_checkout() {
    local top=$1 dir=$2
    rm -rf "$dir" && mkdir -p "$dir"
    (cd "$top" && git ls-files -z --cached --others --exclude-standard) |
        (cd "$top" && tar -c --null --ignore-failed-read -T - -f - 2>/dev/null) | tar -x -C "$dir"
}

# build_packages TOP DIR JOBS: dpkg-buildpackage on a copy of the checkout's
# files (committed or not, ignored ones left out) in DIR/tovel, so that the
# packages land in DIR.
build_packages() {
    local top=$1 dir=$2 jobs=$3
    rm -rf "$dir" && copy_checkout "$top" "$dir/tovel"
    (cd "$dir/tovel" && dpkg-buildpackage -us -uc -b "-j$jobs") > "$dir/build.log" 2>&1 ||
        { tail -n 40 "$dir/build.log"; fail "dpkg-buildpackage (whole log: $dir/build.log)"; }
    grep -E '^[0-9]+% tests passed' "$dir/build.log" || true
}

# apt_mirror SUITE: the first URI that this machine's apt uses for SUITE,
# from one-line (.list) or deb822 (.sources) files.
apt_mirror() {
    local suite=$1 file
    for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
        [ -f "$file" ] || continue
        case $file in
            *.sources) awk -v suite="$suite" '
                BEGIN { RS = ""; FS = "\n" }
                {
                    types = uris = suites = ""; enabled = "yes"
                    for (i = 1; i <= NF; i++) {
                        if ($i ~ /^Types:/) types = " " substr($i, 7) " "
                        else if ($i ~ /^URIs:/) uris = substr($i, 6)
                        else if ($i ~ /^Suites:/) suites = " " substr($i, 8) " "
                        else if ($i ~ /^Enabled:/) enabled = substr($i, 9)
                    }
                    gsub(/[ \t]+/, " ", types); gsub(/[ \t]+/, " ", suites)
                    if (types ~ / deb / && suites ~ (" " suite " ") && enabled !~ /no/) {
                        split(uris, u, " "); print u[1]; exit
                    }
                }' "$file" ;;
            *) awk -v suite="$suite" '
                $1 == "deb" {
                    i = 2
                    if ($i ~ /^\[/) { while ($i !~ /\]$/) i++; i++ }
                    if ($(i + 1) == suite) { print $i; exit }
                }' "$file" ;;
        esac
    done | head -n 1
}

# The clean root: debootstrap --variant=minbase bookworm (with man-db, which
# man -w needs), for this machine's architecture or ARCH, kept as a tarball
# in CACHE and made again after a week or when apt's mirror changed.
make_root_tarball() {
    local cache=$1 mirror=$2 arch=${3:-} tarball mirror_file log fresh
    tarball=$cache/bookworm-minbase${arch:+-$arch}.tar.gz
    mirror_file=$cache/${arch:+$arch-}mirror log=$cache/${arch:+$arch-}debootstrap.log
    if [ -f "$tarball" ] && [ "$(cat "$mirror_file" 2>/dev/null)" = "$mirror" ] &&
        [ -z "$(find "$tarball" -mtime +7)" ]; then
        echo "Cached root: $tarball"
        return
    fi
    mkdir -p "$cache"
    fresh=$(mktemp -d "$cache/root.XXXXXX")
    chmod 755 "$fresh"
    echo "debootstrap ${arch:+--arch=$arch }--variant=minbase bookworm from $mirror"
    debootstrap ${arch:+"--arch=$arch"} --variant=minbase --include=man-db bookworm "$fresh" "$mirror" > "$log" 2>&1 ||
        { tail -n 20 "$log"; rm -rf --one-file-system "$fresh"; fail "debootstrap"; }
    chroot "$fresh" apt-get clean
    tar -C "$fresh" -czf "$tarball.new" . && mv "$tarball.new" "$tarball"
    echo "$mirror" > "$mirror_file"
    rm -rf --one-file-system "$fresh"
}

# enter_root ROOT CACHE [ARCH]: ROOT made from the cached tarball (of ARCH,
# if given), with apt's sources (the mirror and its security archive), a
# name server, /proc, downloaded packages kept in CACHE/archives[-ARCH]
# between runs, no service started, and the tools that a program built
# against libtovel-dev needs.
enter_root() {
    local root=$1 cache=$2 arch=${3:-} mirror security archives
    mirror=$(apt_mirror bookworm); mirror=${mirror:-http://deb.debian.org/debian}
    security=$(apt_mirror bookworm-security); security=${security:-http://deb.debian.org/debian-security}
    archives=$cache/archives${arch:+-$arch}
    make_root_tarball "$cache" "$mirror" "$arch"
    rm -rf --one-file-system "$root" && mkdir -p "$root"
    tar -C "$root" -xzf "$cache/bookworm-minbase${arch:+-$arch}.tar.gz"
    chmod 755 "$root"
    echo 'Dpkg::Use-Pty "0";' > "$root/etc/apt/apt.conf.d/90tovel-ci"
    printf 'deb %s bookworm main\ndeb %s bookworm-updates main\ndeb %s bookworm-security main\n' \
        "$mirror" "$mirror" "$security" > "$root/etc/apt/sources.list"
    cp /etc/resolv.conf "$root/etc/resolv.conf"
    printf '#!/bin/sh\nexit 101\n' > "$root/usr/sbin/policy-rc.d" && chmod 755 "$root/usr/sbin/policy-rc.d"
    mount -t proc proc "$root/proc"
    mkdir -p "$archives/partial"
    mount --bind "$archives" "$root/var/cache/apt/archives"
    quietly in_root "$root" apt-get update -qq
    quietly in_root "$root" apt-get autoclean -qq   # what the mirror no longer has leaves the kept archives
    quietly in_root "$root" apt-get install -y -qq --no-install-recommends gcc libc6-dev pkg-config cmake make
    echo "Root: $root ($(in_root "$root" sh -c '. /etc/os-release; echo "$PRETTY_NAME"'), apt from $mirror)"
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

# snapshot ROOT: every path in ROOT but those that only record the system's
# own state (dpkg's and apt's databases, logs, caches rebuilt on demand).
snapshot() {
    local root=$1
    (cd "$root" && find . -xdev \
        \( -path ./proc -o -path ./dev -o -path ./sys -o -path ./run -o -path ./tmp \
           -o -path ./var/lib/dpkg -o -path ./var/lib/apt -o -path ./var/cache/apt -o -path ./var/log \
           -o -path ./var/cache/man -o -path ./var/cache/debconf -o -path ./var/cache/ldconfig \) -prune \
        -o -print | sed 's|^\.||' | sort)
}

# foreign_dependencies DEB...: the packages' Depends, less those on one
# another, as one dependency field.
foreign_dependencies() {
    local deb ours
    ours=$(for deb in "$@"; do dpkg-deb -f "$deb" Package; done | paste -sd'|' -)
    for deb in "$@"; do dpkg-deb -f "$deb" Depends; done | tr ',' '\n' | sed 's/^ *//; /^$/d' |
        grep -vE "^($ours)( |$)" | sort -u | paste -sd, -
}

# rights ROOT: every file of ROOT with a capability, a set-user-ID or a
# set-group-ID bit, one a line: path, owner:group, mode, capabilities (names
# as the root knows them).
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

# package_of ROOT PATH: the package that PATH belongs to (dpkg may know it
# under /bin or /sbin, which are links into /usr), or nothing.
package_of() {
    local root=$1 path=$2
    { in_root "$root" dpkg-query -S "$path" 2>/dev/null ||
        in_root "$root" dpkg-query -S "${path#/usr}" 2>/dev/null || true; } | head -n 1 | cut -d: -f1
}

# check_rights ROOT BEFORE PACKAGE...: every file with a right, listed; of
# the packages' own files, tovel-run alone has any, exactly the rights it
# needs, and no other file gained one since BEFORE (the dependencies).
check_rights() {
    local root=$1 before=$2 line owner ours='' expected=''; shift 2
    rights "$root" > "$before.after"
    echo "Every file with a capability, set-user-ID or set-group-ID bit, and its package:"
    while read -r line; do
        owner=$(package_of "$root" "${line%% *}")
        echo "  $line (${owner:-no package})"
        if printf '%s\n' "$@" | grep -qx "$owner"; then ours+="$line"$'\n'; fi
    done < "$before.after"
    [ -z "$(comm -13 "$before" "$before.after" | grep -v '^/usr/bin/tovel-run ')" ] ||
        fail "files with rights appeared that no package of ours owns"
    printf '%s\n' "$@" | grep -qx tovel-run && expected='/usr/bin/tovel-run root:kmem 2755 cap_sys_rawio=ep'
    [ "${ours%$'\n'}" = "$expected" ] || fail "of the packages' own files, expected ${expected:-none} with rights, found: ${ours:-none}"
    echo "Of the packages' own files: ${expected:-none}"
}

# check_tovel_run_postinst ROOT DEB: tovel-run's configure step (DEB, in
# ROOT's /tmp/debs) honours a local dpkg-statoverride, and says what to do
# when setcap fails.
check_tovel_run_postinst() {
    local root=$1 deb=/tmp/debs/$2 program=/usr/bin/tovel-run output
    in_root "$root" dpkg-statoverride --add root root 0750 "$program"
    in_root "$root" dpkg -i "$deb" >/dev/null 2>&1
    [ "$(rights "$root" | grep "^$program ")" = '' ] && [ "$(stat -c '%U:%G %a' "$root$program")" = 'root:root 750' ] ||
        fail "tovel-run's postinst did not leave a dpkg-statoverride alone"
    in_root "$root" dpkg-statoverride --remove "$program"
    echo "A local dpkg-statoverride is left alone"

    printf '#!/bin/sh\necho "Failed to set capabilities on file %s (Operation not supported)" >&2\nexit 1\n' "$program" \
        > "$root/usr/local/sbin/setcap"
    chmod 755 "$root/usr/local/sbin/setcap"
    output=$(in_root "$root" dpkg -i "$deb" 2>&1) || fail "tovel-run's postinst failed when setcap failed: $output"
    rm "$root/usr/local/sbin/setcap"
    grep -q "setcap cap_sys_rawio+ep $program" <<<"$output" ||
        fail "tovel-run's postinst did not say what to do when setcap failed: $output"
    echo "When setcap fails the postinst says so and what to do"
    in_root "$root" dpkg -i "$deb" >/dev/null 2>&1
    output=$(rights "$root")
    grep -qx "$program root:kmem 2755 cap_sys_rawio=ep" <<<"$output" || fail "tovel-run's rights not granted again"
}

# check_removal ROOT BEFORE PACKAGE...: dpkg -r removes every file of the
# packages; dpkg -P and apt-get autoremove --purge then leave the root as it
# was before they came.
check_removal() {
    local root=$1 before=$2 package path left; shift 2
    for package in "$@"; do in_root "$root" dpkg-query -L "$package"; done | sort -u > "$before.owned"
    in_root "$root" dpkg -r "$@" >/dev/null
    # What was there before the packages (a merged-/usr root's /lib link,
    # say) is not theirs to remove.
    left=$(while read -r path; do
        grep -qxF -- "$path" "$before" && continue
        if [ -L "$root$path" ] || { [ -e "$root$path" ] && [ ! -d "$root$path" ]; }; then echo "$path"; fi
    done < "$before.owned")
    [ -z "$left" ] || fail "dpkg -r left: $left"
    echo "dpkg -r removed every file of the packages"
    for package in "$@"; do
        [ "$(in_root "$root" dpkg-query -W -f='${db:Status-Abbrev}' "$package" 2>/dev/null)" = "rc " ] &&
            in_root "$root" dpkg -P "$package" >/dev/null
    done
    left=$(comm -13 "$before" <(snapshot "$root"))
    [ -z "$left" ] || fail "after removal and purge, not there before the packages: $left"
    echo "After removal and purge the root is as it was before the packages, file by file"
}
