#!/usr/bin/env bash
# scripts/package refuses what must not ship: a tree without publisher keys
# (its downloader would check no metainfo) and a test tree (its downloader
# takes the server and the keys from the environment), each with a message
# and exit code 2 before anything is built; --unsigned-test lets the test
# tree through (the package check packs it so).
# usage: refusals.sh TEST_BUILD_DIR
set -uo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
test_tree=$1
scratch=$(mktemp -d /var/tmp/mirel-package-refusals-XXXXXX)
trap 'rm -rf --one-file-system "$scratch"' EXIT
failed=0

expect_refused() { # what, expected message, command...
  local what=$1 message=$2
  shift 2
  local out status
  out=$("$@" 2>&1 </dev/null)
  status=$?
  if [ "$status" -ne 2 ] || ! grep -q "$message" <<<"$out"; then
    echo "refusals: $what: exit code $status, expected 2 with \"$message\"; output:" >&2
    tail -n 5 <<<"$out" >&2
    failed=1
    return
  fi
  if grep -q '^== build' <<<"$out"; then
    echo "refusals: $what: refused only after building" >&2
    failed=1
    return
  fi
  echo "refusals: $what: refused as it must"
}

# A new release tree without keys: configured, then refused.
expect_refused "a release tree without keys" "package: no publisher keys" \
  "$top/scripts/package" --build "$scratch/release"
# The test tree: no keys and the overrides on.
expect_refused "the test tree" "package: no publisher keys" \
  "$top/scripts/package" --build "$test_tree"
# The test tree given keys (as -D on an existing tree would reconfigure it,
# a copy of its cache stands in): refused for its overrides alone.
mkdir -p "$scratch/test-with-keys"
sed -e 's|^MIREL_PUBLISHER_KEYS:STRING=.*|MIREL_PUBLISHER_KEYS:STRING=k1=AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=|' \
  -e 's|^MIREL_TEST_OVERRIDES:BOOL=.*|MIREL_TEST_OVERRIDES:BOOL=ON|' \
  "$test_tree/CMakeCache.txt" >"$scratch/test-with-keys/CMakeCache.txt"
expect_refused "a test tree with keys" "is a test tree (MIREL_TEST_OVERRIDES=ON)" \
  "$top/scripts/package" --build "$scratch/test-with-keys"
exit $failed
