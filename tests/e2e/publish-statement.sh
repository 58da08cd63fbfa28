#!/usr/bin/env bash
# publish-statement.sh PUBLISH TOOL
# scripts/publish's statement: the default serial counts up from the one
# published in the folder, a lower one is refused with nothing changed,
# --resign renews the expiry (and may move to another key) without touching
# the metainfo or the serial, and refuses a metainfo its statement does not
# name. No network: the URLs only go into files.
set -uo pipefail
publish=$1
tool=$2
work=$(mktemp -d /tmp/mirel-publish-XXXXXX)
trap 'rm -rf "$work"' EXIT
failed=0
check() { # WHAT COMMAND...
  local what=$1
  shift
  if "$@"; then echo "ok   $what"; else echo "FAIL $what"; failed=1; fi
}
field() { sed -n "s/^$1 //p" "$work/out/mirelS.setup.exe.torrent.sig"; }
run() { "$publish" "$@" >>"$work/log" 2>&1; }
fails() { ! "$@"; }

"$publish" --new-key "$work/a" --key-id ka >"$work/a.entry" 2>>"$work/log" || { cat "$work/log"; exit 2; }
"$publish" --new-key "$work/b" --key-id kb >"$work/b.entry" 2>>"$work/log" || { cat "$work/log"; exit 2; }
head -c 200000 /dev/urandom >"$work/setup.exe"
common=(--tool "$tool" --piece-size-log 16)

run --key "$work/a/publisher.pem" "${common[@]}" "$work/setup.exe" http://127.0.0.1:1/ "$work/out"
check "the first statement has serial 1" [ "$(field serial)" = 1 ]
check "it names key ka" [ "$(field key)" = ka ]
check "it names the metainfo's SHA-512" \
  [ "$(field metainfo-sha512)" = "$(sha512sum "$work/out/mirelS.setup.exe.torrent" | cut -c1-128)" ]
check "the entry printed is ID=BASE64" grep -Eq '^ka=[A-Za-z0-9+/]{43}=$' "$work/a.entry"
check "the statement is within 1 KiB" [ "$(stat -c %s "$work/out/mirelS.setup.exe.torrent.sig")" -le 1024 ]
expires_30=$(field expires)
check "it expires in 30 days by default" \
  [ $(( $(date -d "$expires_30" +%s) - $(date +%s) )) -gt $((30 * 86400 - 120)) ]

run --key "$work/a/publisher.pem" "${common[@]}" "$work/setup.exe" http://127.0.0.1:1/ "$work/out"
check "published again, serial 2" [ "$(field serial)" = 2 ]
cp "$work/out/mirelS.setup.exe.torrent" "$work/metainfo.before"
cp "$work/out/mirelS.setup.exe.torrent.sig" "$work/sig.before"
check "a lower serial is refused" fails run --key "$work/a/publisher.pem" --serial 1 "${common[@]}" \
  "$work/setup.exe" http://127.0.0.1:1/ "$work/out"
check "and nothing changed" cmp -s "$work/sig.before" "$work/out/mirelS.setup.exe.torrent.sig"

run --resign --key "$work/b/publisher.pem" --expires-days 2 "$work/out"
check "--resign keeps the metainfo" cmp -s "$work/metainfo.before" "$work/out/mirelS.setup.exe.torrent"
check "--resign keeps the serial" [ "$(field serial)" = 2 ]
check "--resign signs with the key given" [ "$(field key)" = kb ]
check "--resign renews the expiry" [ "$(field expires)" != "$(sed -n 's/^expires //p' "$work/sig.before")" ]
# The signature holds over every byte before its line, under kb's key.
sed '/^signature /d' "$work/out/mirelS.setup.exe.torrent.sig" >"$work/body"
sed -n 's/^signature //p' "$work/out/mirelS.setup.exe.torrent.sig" | base64 -d >"$work/sig"
check "the signature is kb's over the statement" openssl pkeyutl -verify -rawin -pubin \
  -inkey "$work/b/publisher.pub" -sigfile "$work/sig" -in "$work/body" -out /dev/null
printf 'x' >>"$work/out/mirelS.setup.exe.torrent"
check "--resign refuses a metainfo the statement does not name" fails run --resign \
  --key "$work/a/publisher.pem" "$work/out"
[ "$failed" -eq 0 ] || cat "$work/log"
exit "$failed"
