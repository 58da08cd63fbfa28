#!/usr/bin/env bash
# signature-check.sh RESOURCE_CHECK DOWNLOADER ENGINE CA
# The Authenticode signatures of the built programs, as the build made them
# with the run's certificate (scripts/test-windows, make-signing-cert.sh):
# the downloader, the engine, and the engine the downloader carries verify
# against the run's CA; against another CA, or with one byte changed after
# signing, they do not.
set -uo pipefail
check=$1 downloader=$2 engine=$3 ca=$4
work=$(mktemp -d /tmp/mirel-signature-XXXXXX)
trap 'rm -rf "$work"' EXIT
winpath() { printf 'Z:%s' "${1//\//\\}"; }
failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }

[ -f "$ca" ] || { echo "FAILED: no CA at $ca: build and run with scripts/test-windows"; exit 1; }
verify() { osslsigncode verify -CAfile "$2" -in "$1" >"$work/verify.log" 2>&1; }

wine "$check" --extract-engine "$(winpath "$downloader")" "$(winpath "$work/embedded.exe")" ||
  fail "the engine cannot be read from the downloader"
cmp -s "$work/embedded.exe" "$engine" || fail "the downloader carries another engine than $engine"

"$(dirname "$0")/make-signing-cert.sh" "$work/other"

for program in "$downloader" "$engine" "$work/embedded.exe"; do
  name=${program##*/}
  if verify "$program" "$ca"; then
    echo "ok: $name verifies: $(grep -m1 'Subject:' "$work/verify.log" | sed 's/^[[:space:]]*//')"
  else
    cat "$work/verify.log"
    fail "$name does not verify against the run's CA"
  fi
  verify "$program" "$work/other/ca.pem" && fail "$name verifies against a CA that did not sign it"
  # One byte in the middle of the program, far from the signature at its end.
  cp "$program" "$work/tampered.exe"
  size=$(stat -c %s "$work/tampered.exe")
  offset=$((size / 2))
  byte=$(od -An -tu1 -j "$offset" -N1 "$work/tampered.exe" | tr -d ' ')
  printf "$(printf '\\%03o' $(((byte + 1) % 256)))" |
    dd of="$work/tampered.exe" bs=1 seek="$offset" conv=notrunc status=none
  cmp -s "$program" "$work/tampered.exe" && fail "the copy of $name was not changed"
  if verify "$work/tampered.exe" "$ca"; then
    fail "$name verifies with byte $offset changed"
  else
    echo "ok: $name with byte $offset changed does not verify"
  fi
done
[ "$failures" -eq 0 ] || exit 1
echo "ok: signatures"
