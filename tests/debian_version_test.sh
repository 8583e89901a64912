#!/usr/bin/env bash
# debian/rules' check that debian/changelog names project()'s version:
# Debian's own rebuild, backport and stable-update versions of this release
# pass, another release fails.
#   tests/debian_version_test.sh SOURCE_DIR
set -euo pipefail
top=$1
command -v dpkg-parsechangelog >/dev/null || { echo "dpkg-parsechangelog not found (Debian: dpkg-dev)"; exit 77; }
version=$(sed -En 's/^project.Tovel VERSION ([0-9.]+) .*/\1/p' "$top/CMakeLists.txt")
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
mkdir "$dir/debian"
cp "$top/CMakeLists.txt" "$dir/"
cp "$top/debian/rules" "$dir/debian/"

# check VERSION: debian/rules check-version's status with VERSION as the
# changelog's latest entry.
check() {
    printf 'tovel (%s) bookworm; urgency=medium\n\n  * Test.\n\n -- T <t@example.org>  Tue, 22 Dec 2026 12:00:00 +0000\n' \
        "$1" > "$dir/debian/changelog"
    (cd "$dir" && make -s -f debian/rules check-version 2>&1)
}

failed=0 passed=0
for accepted in "$version" "$version+b1" "$version~bpo12+1" "$version+deb12u1" "$version+deb12u1+b2" \
    "$version-1" "$version-1+b1" "1:$version+b1"; do
    if out=$(check "$accepted"); then passed=$((passed + 1)); else echo "refused $accepted: $out"; failed=$((failed + 1)); fi
done
for refused in "$version.1" "$version""1+b1" "1$version~bpo12+1" "${version%.*}" "${version%.*}+b1"; do
    if out=$(check "$refused"); then
        echo "accepted $refused"; failed=$((failed + 1))
    elif grep -q "debian/changelog says" <<<"$out"; then
        passed=$((passed + 1))
    else
        echo "$refused refused without saying why: $out"; failed=$((failed + 1))
    fi
done
echo "$passed passed, $failed failed"
[ $failed -eq 0 ]
