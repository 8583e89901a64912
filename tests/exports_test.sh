#!/usr/bin/env bash
# Each library file exports exactly the port library's names, undecorated,
# and nothing else.
set -euo pipefail
expected="$1"; shift
status=0
for lib in "$@"; do
  actual=$(nm -D --defined-only "$lib" | awk '{ print $3 }' | sort | tr '\n' ' ')
  want=$(tr ' ' '\n' <<<"$expected" | sed '/^$/d' | sort | tr '\n' ' ')
  if [ "$actual" != "$want" ]; then
    echo "$lib exports: $actual"
    echo "expected:      $want"
    status=1
  fi
done
exit $status
