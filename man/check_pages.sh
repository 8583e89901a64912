#!/bin/sh
# check_pages.sh PAGE...: formats each manual page as man(1) does, with
# groff's warnings on, and fails on any warning.
status=0
for page in "$@"; do
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null)
    if [ -n "$warnings" ]; then
        echo "$page:"
        echo "$warnings"
        status=1
    fi
done
[ $status -eq 0 ] && echo "$# manual pages format without warnings"
exit $status
