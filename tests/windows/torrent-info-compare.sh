#!/usr/bin/env bash
# torrent-info-compare.sh WINDOWS_TOOL LINUX_TOOL CORPUS_DIR
# The Windows mirel-torrent-info under Wine prints, for every metainfo file of
# the corpus, the same JSON line as the Linux one, and ends with the same exit
# code. Line ends are compared without the carriage return that the Windows C
# runtime adds to text output.
set -uo pipefail
win=$1 linux=$2 corpus=$3
[ -x "$linux" ] || { echo "no Linux tool at $linux (build the Linux tree first)"; exit 1; }
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

cd "$corpus" || exit 1
files=(*.torrent)
[ ${#files[@]} -gt 10 ] || { echo "corpus $corpus has too few files"; exit 1; }

"$linux" --json "${files[@]}" >"$out/linux.json" 2>"$out/linux.err"
linux_rc=$?
wine "$win" --json "${files[@]}" >"$out/windows.raw" 2>"$out/windows.err"
win_rc=$?
tr -d '\r' <"$out/windows.raw" >"$out/windows.json"

lines=$(wc -l <"$out/linux.json")
echo "files: ${#files[@]}, JSON lines: Linux $lines, Windows $(wc -l <"$out/windows.json")"
echo "exit codes: Linux $linux_rc, Windows $win_rc"
status=0
if [ "$lines" -lt "${#files[@]}" ]; then
  echo "the Linux tool printed fewer lines than files"
  status=1
fi
if ! diff -u "$out/linux.json" "$out/windows.json" >"$out/diff"; then
  echo "the JSON differs:"
  head -c 4000 "$out/diff"
  status=1
fi
if [ "$linux_rc" != "$win_rc" ]; then
  echo "the exit codes differ"
  status=1
fi
[ $status -eq 0 ] && echo "ok: identical JSON for ${#files[@]} files"
exit $status
