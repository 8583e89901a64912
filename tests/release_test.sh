#!/bin/sh
# release_test.sh VERSION DATE TOP: NEWS and debian/changelog name the
# release that CMakeLists.txt's project() and TOVEL_RELEASE_DATE set.
version=$1 date=$2 top=$3 status=0

news=$(head -n 1 "$top/NEWS")
[ "$news" = "Tovel and Morvane $version ($date)" ] ||
    { echo "NEWS begins with '$news', expected 'Tovel and Morvane $version ($date)'"; status=1; }

entry=$(head -n 1 "$top/debian/changelog")
case $entry in
    "tovel ($version) "*) ;;
    *) echo "debian/changelog begins with '$entry', expected version $version"; status=1 ;;
esac
trailer=$(sed -n 's/^ -- .*>  //p' "$top/debian/changelog" | head -n 1)
[ "$(date -u -d "$trailer" +%F 2>/dev/null)" = "$date" ] ||
    { echo "debian/changelog's newest entry is dated '$trailer', expected $date"; status=1; }

[ $status -eq 0 ] && echo "NEWS and debian/changelog name $version of $date"
exit $status
