#!/usr/bin/env bash
# The Debian packages of an earlier release, built once from this history
# and kept: prints the directory that holds them.
#   tests/packages/release_debs.sh VERSION
# The release is the last commit whose project() names VERSION; its tree
# is built as a package build without tests (they ran when it was made) in
# $TOVEL_CI_CACHE (default /var/cache/tovel-ci)/release-VERSION-COMMIT,
# which later runs take as it is. TOVEL_JOBS sets the parallel jobs.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
version=${1:?usage: release_debs.sh VERSION}
cache=${TOVEL_CI_CACHE:-/var/cache/tovel-ci}

commit=''
for c in $(git -C "$top" log --format=%H -- CMakeLists.txt); do
    if git -C "$top" show "$c:CMakeLists.txt" | grep -q "^project(Tovel VERSION $version "; then
        commit=$c
        break
    fi
done
[ -n "$commit" ] || { echo "release_debs.sh: no commit of version $version" >&2; exit 1; }
# The release's last commit is the one before the next version's.
last=$(git -C "$top" rev-list --reverse --ancestry-path "$commit..HEAD" -- CMakeLists.txt |
    while read -r c; do
        git -C "$top" show "$c:CMakeLists.txt" | grep -q "^project(Tovel VERSION $version " || { echo "$c"; break; }
    done)
[ -z "$last" ] || commit=$(git -C "$top" rev-parse "$last^")
dir=$cache/release-$version-$(git -C "$top" rev-parse --short=12 "$commit")
if ! ls "$dir"/morvane_*.deb >/dev/null 2>&1; then
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    mkdir "$work/tovel"
    git -C "$top" archive "$commit" | tar -x -C "$work/tovel"
    (cd "$work/tovel" && DEB_BUILD_OPTIONS="nocheck parallel=${TOVEL_JOBS:-$(nproc)}" dpkg-buildpackage -us -uc -b) \
        > "$work/build.log" 2>&1 || { tail -n 30 "$work/build.log" >&2; exit 1; }
    mkdir -p "$dir.new"
    find "$work" -maxdepth 1 -name '*.deb' ! -name '*-dbgsym_*' -exec cp -t "$dir.new" {} +
    rm -rf "$dir" && mv "$dir.new" "$dir"
fi
echo "$dir"
