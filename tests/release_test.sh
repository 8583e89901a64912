#!/bin/sh
# release_test.sh VERSION DATE TOP: NEWS and debian/changelog tell the same
# releases, newest first, and the newest is the one that CMakeLists.txt's
# project() and TOVEL_RELEASE_DATE set. A section of NEWS without its
# changelog entry, or the other way round, fails as a changed version does.
version=$1 date=$2 top=$3 status=0
fail() { echo "$*"; status=1; }

# "VERSION DATE" for each release, newest first.
news=$(sed -n 's/^Tovel and Morvane \([0-9.]*\) (\([0-9-]*\))$/\1 \2/p' "$top/NEWS")
# Debian's version without epoch or Debian's own suffixes, and the day of
# the entry's trailer.
changelog=$(sed -n -e 's/^tovel (\([0-9]*:\)\{0,1\}\([0-9.]*\).*/\2/p' \
    -e 's/^ -- .*>  \(.*\)$/\1/p' "$top/debian/changelog" |
    while read -r upstream && read -r trailer; do
        echo "$upstream $(date -u -d "$trailer" +%F 2>/dev/null || echo "'$trailer'")"
    done)

[ "$(head -n 1 "$top/NEWS")" = "Tovel and Morvane $version ($date)" ] ||
    fail "NEWS begins with '$(head -n 1 "$top/NEWS")', expected 'Tovel and Morvane $version ($date)'"
[ "$(echo "$changelog" | head -n 1)" = "$version $date" ] ||
    fail "debian/changelog's newest entry is '$(echo "$changelog" | head -n 1)', expected '$version $date'"
if [ "$news" != "$changelog" ]; then
    listed=$(mktemp)
    echo "$news" > "$listed"
    fail "NEWS and debian/changelog tell different releases:
$(echo "$changelog" | diff -u --label NEWS --label debian/changelog "$listed" -)"
    rm -f "$listed"
fi

# Each release above the one before it.
newer=
for release in $(echo "$news" | cut -d' ' -f1); do
    [ -z "$newer" ] || dpkg --compare-versions "$newer" gt "$release" ||
        fail "NEWS: $newer is not above the release after it, $release"
    newer=$release
done

[ $status -eq 0 ] && echo "NEWS and debian/changelog tell $(echo "$news" | wc -l) releases, the newest $version of $date"
exit $status
