#!/usr/bin/env bash
# scripts/package-check without the package archive and with nothing cached
# (a network namespace of its own, an empty cache) must skip with a line
# saying why: exit code 77 and that line, never a pass or a silent failure.
# usage: offline-skip.sh BUILD_DIR
set -uo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
[ "$(id -u)" -eq 0 ] || { echo "offline-skip: needs root (unshare -n)"; exit 77; }
unshare -n true 2>/dev/null || { echo "offline-skip: cannot make a network namespace here"; exit 77; }
cache=$(mktemp -d /var/tmp/mirel-offline-cache-XXXXXX)
trap 'rm -rf --one-file-system "$cache"' EXIT
out=$(MIREL_PACKAGE_CHECK_CACHE=$cache unshare -n "$top/scripts/package-check" --build "$1" 2>&1)
status=$?
echo "$out" | tail -n 5
line="package-check: SKIPPED: the package archive .* cannot be reached and no root is cached"
if [ "$status" -ne 77 ]; then
  echo "offline-skip: exit code $status, expected 77" >&2
  exit 1
fi
grep -q "$line" <<<"$out" || { echo "offline-skip: no line saying why it skipped" >&2; exit 1; }
echo "offline-skip: skipped as it must"
