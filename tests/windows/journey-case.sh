#!/usr/bin/env bash
# journey-case.sh CASE DRIVER DOWNLOADER SETUP LINUX_BUILD
# One whole journey of the Windows downloader under Wine, against a download
# server on loopback (nginx, opentracker, an aria2c seeder), driven by
# mirel-journey-driver.exe, which answers the message boxes:
#   bt           the setup file comes over BitTorrent; the setup program runs
#   fallback     no seeder: after WaitTime the file comes over HTTP; it runs
#   second       a second downloader for the same product ends at once
#   server_down  nothing answers at the base URL: the box, then "종료"
#   signed       as fallback, with a statement by the second of two accepted keys
# SETUP is the Windows sample setup program; the published setup file is it
# with random bytes appended. LINUX_BUILD has mirel-torrent-info for publishing.
set -uo pipefail
case_name=$1 driver=$2 downloader=$3 setup=$4 linux_build=$5
src=$(cd "$(dirname "$0")/../.." && pwd)
export LANG=C.UTF-8 LC_ALL=C.UTF-8
source "$src/demo/stack.sh"
stack_work mirel-winjourney

fail() { echo "FAILED: $*"; exit 1; }

# The downloader's work folder in the user's %TEMP%, where Wine puts it
# (Wine 8: C:\users\<user>\Temp): each journey starts without one.
temp_dir=$(wine cmd /c echo %TEMP% 2>/dev/null | tr -d '\r')
temp_dir=$(winepath -u "$temp_dir" 2>/dev/null) && [ -d "$temp_dir" ] ||
  fail "Wine's %TEMP% is not a folder: '$temp_dir'"
temp_work=${temp_dir%/}/mirelS
rm -rf "$temp_work"

# A copy of the downloader in a folder of its own: the setup file lands next to it.
mkdir -p "$work/app" "$work/server" "$work/nginx"
cp "$downloader" "$work/app/mirel-downloader.exe"

publish() { # WAIT_TIME MIB
  local file="$work/mirelS.setup.exe"
  cp "$setup" "$file"
  head -c $(($2 * 1048576)) /dev/urandom >>"$file"
  start_nginx "$work/server" "$work/nginx" || fail "nginx did not start"
  BASE_URL="http://127.0.0.1:$NGINX_PORT/"
  TRACKER_PORT=$(free_port)
  "$src/scripts/publish" --tracker "http://127.0.0.1:$TRACKER_PORT/announce" \
    --wait-time "$1" --piece-size-log 18 --tool "$linux_build/tools/mirel-torrent-info" \
    ${KEY_FILE:+--key "$KEY_FILE"} "$file" "$BASE_URL" "$work/server" >"$work/publish.log" 2>&1 ||
    { cat "$work/publish.log"; fail "cannot publish"; }
  rm -f "$file"
  INFO_HASH=$(head -n1 "$work/server/whitelist")
  start_tracker "$TRACKER_PORT" "$work/server/whitelist" || fail "opentracker did not start"
}

drive() { # EXPECT SECONDS
  MIREL_SERVER_URL=$BASE_URL MIREL_SETUP_MARKER=$(winpath "$work/setup-ran") MIREL_PUBLISHER_KEYS=${PUBLISHER_KEYS:-} \
    wine "$driver" "$1" "$2" "$(winpath "$work/app/mirel-downloader.exe")" 2>"$work/downloader.log"
  local code=$?
  [ "$code" -eq 0 ] || { echo "-- the downloader's output:"; cat "$work/downloader.log"; fail "the driver said no ($code)"; }
}

# The setup program ran from the copy next to the downloader, which is the
# published file, and the engine's files are gone.
check_setup_ran() {
  # The shell starts it without waiting: it may come after the downloader ended.
  wait_until 30 test -f "$work/setup-ran" || { cat "$work/downloader.log"; fail "the setup program did not run"; }
  grep -q "^path=Z:.*\\\\app\\\\mirelS.setup.exe$" "$work/setup-ran" ||
    { cat "$work/downloader.log"; fail "the setup program ran from elsewhere: $(grep ^path= "$work/setup-ran")"; }
  # Its command line names that file (quoted or not), as the shell gives it.
  grep -q '^commandline="\{0,1\}Z:.*\\app\\mirelS.setup.exe"\{0,1\} *$' "$work/setup-ran" ||
    { cat "$work/downloader.log"; fail "the setup program's command line: $(grep ^commandline= "$work/setup-ran")"; }
  cmp -s "$work/app/mirelS.setup.exe" "$work/server/mirelS.setup.exe" ||
    fail "the setup file next to the downloader differs from the published one"
  [ -d "$temp_work" ] || fail "no work folder at $temp_work"
  [ ! -e "$temp_work/mirelS_TXDownTemp" ] || fail "the engine's folder is still there: $(ls "$temp_work/mirelS_TXDownTemp")"
  echo "the setup program ran: $(tr '\n' ' ' <"$work/setup-ran")"
}

case $case_name in
bt)
  publish 10 8
  start_seeder "$work/server/mirelS.setup.exe.torrent" "$work/server" "$work/seeder.log"
  wait_until 60 tracker_has_seeder "$TRACKER_PORT" "$INFO_HASH" || fail "the seeder never reached the tracker"
  drive complete 150
  check_setup_ran
  [ "$(served_count mirelS.setup.exe)" -eq 0 ] || fail "the file came over HTTP, not BitTorrent"
  ;;
fallback)
  publish 2 8
  drive complete 150
  check_setup_ran
  [ "$(served_count mirelS.setup.exe)" -ge 1 ] || fail "nothing was fetched over HTTP"
  ;;
signed)
  PUBLISHER_KEYS="$("$src/scripts/publish" --new-key "$work/k1" --key-id k1),$(
    "$src/scripts/publish" --new-key "$work/k2" --key-id k2)" || fail "no keys"
  KEY_FILE=$work/k2/publisher.pem
  publish 2 8
  drive complete 150
  check_setup_ran
  grep -aq 'metainfo checked: signed by the publisher, key k2, serial 1' "$work/downloader.log" ||
    { cat "$work/downloader.log"; fail "the statement was not checked"; }
  serial_file=$(find "$WINEPREFIX/drive_c" -path '*/mirelS/mirelS.serial' 2>/dev/null | head -n1)
  [ -n "$serial_file" ] && [ "$(cat "$serial_file")" = "mirelS 1" ] || fail "the serial was not recorded"
  ;;
second | server_down)
  BASE_URL="http://127.0.0.1:$(free_port)/"
  drive "$case_name" 90
  [ -z "$(ls -A "$work/app" | grep -v '^mirel-downloader.exe$')" ] ||
    fail "something landed next to the downloader: $(ls "$work/app")"
  ;;
*)
  echo "unknown case $case_name" >&2
  exit 2
  ;;
esac
echo "ok: $case_name"
