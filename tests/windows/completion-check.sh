#!/usr/bin/env bash
# completion-check.sh CHECK PUBLISH TOOL [GTEST FLAGS...]
# Makes a publisher key pair with PUBLISH --new-key (scripts/publish),
# publishes a small setup file with a statement signed by it (TOOL: the Linux
# mirel-torrent-info that publish reads the metainfo back with), and runs the
# Wine check of completion and the statement (CHECK) with the accepted key
# (ID=BASE64), the metainfo and its statement file. No network: the URLs only
# go into files.
set -uo pipefail
check=$1
publish=$2
tool=$3
shift 3
work=$(mktemp -d /tmp/mirel-completion-XXXXXX)
trap 'rm -rf "$work"' EXIT

winpath() { printf 'Z:%s' "${1//\//\\}"; }

key=$("$publish" --new-key "$work/key" 2>"$work/publish.err") || {
  cat "$work/publish.err"
  exit 2
}
head -c 300000 /dev/urandom >"$work/setup.exe"
"$publish" --key "$work/key/publisher.pem" --serial 1 --expires-days 30 --tool "$tool" --piece-size-log 16 \
  "$work/setup.exe" http://127.0.0.1:1/ "$work/out" >"$work/publish.out" 2>&1 || {
  cat "$work/publish.out"
  exit 2
}
metainfo=$work/out/mirelS.setup.exe.torrent
echo "publisher key $key; $(stat -c %s "$metainfo") bytes of metainfo signed"

wine "$check" "$@" "$key" "$(winpath "$metainfo")" "$(winpath "$metainfo.sig")"
