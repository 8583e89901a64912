#!/bin/sh
# runpath_test.sh BUILD_DIR: no program or library built in BUILD_DIR has a
# RUNPATH or RPATH entry that is empty or relative: the loader would read it
# as the current directory (or one below it) and load a library from there.
status=0 count=0
for file in $(find "$1" -path '*/CMakeFiles' -prune -o -type f \( -perm -u+x -o -name '*.so*' \) -print); do
    head -c 4 "$file" | grep -q 'ELF' || continue
    count=$((count + 1))
    paths=$(readelf -d "$file" | sed -n 's/.*(R\(UN\)\{0,1\}PATH).*\[\(.*\)\]$/\2/p')
    [ -n "$paths" ] || continue
    case ":$paths:" in
        *::*|*:[!/\$]*) echo "$file: search path '$paths' has an empty or relative entry"; status=1 ;;
    esac
done
[ $status -eq 0 ] && echo "$count files, none with an empty or relative search path entry"
exit $status
