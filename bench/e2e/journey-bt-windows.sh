# The body of bench/cases/journey-bt-windows, run inside scripts/with-wine.
set -euo pipefail
src=$MIREL_SOURCE_DIR
build=$MIREL_BENCH_BUILD
windows=$src/build-windows
mib=${MIREL_JOURNEY_MIB:-256}
source "$src/demo/stack.sh"
stack_work mirel-journey-btw

# The Windows sample setup program, padded to the size, published.
mkdir -p "$work/server" "$work/nginx" "$work/app"
setup="$work/mirelS.setup.exe"
cp "$windows/tests/windows/mirel-setup-stand-in.exe" "$setup"
head -c $((mib * 1048576 - $(stat -c %s "$setup"))) /dev/urandom >>"$setup"
start_nginx "$work/server" "$work/nginx"
base_url="http://127.0.0.1:$NGINX_PORT/"
tracker_port=$(free_port)
"$src/scripts/publish" --tracker "http://127.0.0.1:$tracker_port/announce" --wait-time 10 \
  --piece-size-log 20 --tool "$build/tools/mirel-torrent-info" "$setup" "$base_url" \
  "$work/server" >/dev/null
rm -f "$setup"
metainfo="$work/server/mirelS.setup.exe.torrent"
info_hash=$(head -n1 "$work/server/whitelist")
start_tracker "$tracker_port" "$work/server/whitelist"
start_seeder "$metainfo" "$work/server" "$work/seeder.log"
wait_until 600 tracker_has_seeder "$tracker_port" "$info_hash" || {
  echo "the seeder never reached the tracker" >&2; exit 1; }

# Reference: aria2c from its start to its exit once the file is complete and checked.
mkdir -p "$work/aria2c"
t0=$(date +%s.%N)
aria2c --dir="$work/aria2c" --listen-port="$(free_port)" --seed-time=0 --bt-enable-lpd=false \
  --enable-dht=false --enable-dht6=false --enable-peer-exchange=false --file-allocation=none \
  --summary-interval=0 --console-log-level=warn "$metainfo" >"$work/aria2c.log" 2>&1
t1=$(date +%s.%N)
cmp -s "$work/aria2c/mirelS.setup.exe" "$work/server/mirelS.setup.exe" || {
  echo "aria2c's file differs" >&2; exit 1; }
rm -rf "$work/aria2c"
reference=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }')

# Ours: the Windows downloader from its start to the setup program's marker.
cp "$windows/src/app/mirel-downloader.exe" "$work/app/"
t0=$(date +%s.%N)
MIREL_SERVER_URL=$base_url MIREL_SETUP_MARKER=$(winpath "$work/setup-ran") \
  wine "$work/app/mirel-downloader.exe" >"$work/downloader.log" 2>&1 &
pid=$!
stack_pids+=("$pid")
wait_until 900 sh -c "[ -f '$work/setup-ran' ] || ! kill -0 $pid 2>/dev/null" || true
[ -f "$work/setup-ran" ] || {
  echo "the setup program did not run; the downloader's output:" >&2
  cat "$work/downloader.log" >&2
  exit 1
}
ran_at=$(sed -n 's/^time=//p' "$work/setup-ran")
wait "$pid" 2>/dev/null || true
cmp -s "$work/app/mirelS.setup.exe" "$work/server/mirelS.setup.exe" || {
  echo "the opened setup file differs from the published one" >&2; exit 1; }
[ "$(served_count mirelS.setup.exe)" -eq 0 ] || {
  echo "the file came over HTTP, not BitTorrent" >&2; exit 1; }
ours=$(awk -v a="$t0" -v b="$ran_at" 'BEGIN { printf "%.3f", b - a }')
echo "journey-bt-windows: $mib MiB, ours (Windows, Wine) $ours s, aria2c $reference s"
awk -v o="$ours" -v r="$reference" \
  'BEGIN { printf "journey-bt-windows: ours %.3f s, reference %.3f s, ratio %.3f\n", o, r, o / r }'
