#!/usr/bin/env bash
# cmake --install of tovel-run: staged (DESTDIR), the file gets no right and
# the exact commands are printed; as root into a live prefix, the group,
# the mode and then the capability are applied (or, where the file system
# keeps no capabilities, a warning says what to do).
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

out=$(DESTDIR=$work/stage cmake --install "$build" --component tovel-run --prefix /usr 2>&1)
staged=$work/stage/usr/bin/tovel-run
[ -x "$staged" ] || { echo "tovel-run not installed: $out"; exit 1; }
[ ! -g "$staged" ] || { echo "a staged tovel-run is set-group-ID"; exit 1; }
for command in "chgrp kmem /usr/bin/tovel-run" "chmod 2755 /usr/bin/tovel-run" \
               "setcap cap_sys_rawio+p /usr/bin/tovel-run"; do
  grep -qF "$command" <<< "$out" || { echo "staged install did not print: $command"; echo "$out"; exit 1; }
done

if [ "$(id -u)" -ne 0 ] || ! getent group kmem >/dev/null; then
  echo "staged install checked; the live install needs root and a group kmem"
  exit 0
fi
out=$(cmake --install "$build" --component tovel-run --prefix "$work/live" 2>&1)
live=$work/live/bin/tovel-run
[ "$(stat -c '%a %G' "$live")" = "2755 kmem" ] || { echo "live install: $(stat -c '%a %G' "$live")"; echo "$out"; exit 1; }
getcap=$(PATH=$PATH:/usr/sbin:/sbin command -v getcap || true)
if [ -n "$getcap" ] && "$getcap" "$live" | grep -q 'cap_sys_rawio=p'; then
  grep -q "gave $live group kmem, mode 2755 and cap_sys_rawio+p" <<< "$out" || { echo "$out"; exit 1; }
  echo "live install: kmem, 2755, cap_sys_rawio=p"
else
  grep -q "keeps no capabilities\|setcap not found" <<< "$out" || { echo "no capability and no warning: $out"; exit 1; }
  echo "live install: kmem, 2755; this file system keeps no capabilities, and the install said so"
fi
