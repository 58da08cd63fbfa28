#!/usr/bin/env bash
# engine-case.sh CASE HOST ENGINE
# Runs mirel-engine.exe under Wine in a console of its own through the test
# host (mirel-engine-host.exe), for one case:
#   quit                 a transfer starts, its status title shows, "q" ends it: exit code 0
#   bad_option           an unknown option: the fatal-error title, a key ends it, non-zero code
#   missing_metainfo     no metainfo file at the path given: the same
#   unwritable_target    --saveas names a folder: the same
#   download_from_aria2  an aria2c seeder and opentracker on loopback; the metainfo file
#                        read and the data file written under names with a space and a
#                        letter outside ASCII, the data byte-identical
#   web_seed_alone       no peer, nginx on loopback as the web seed at full speed: the
#                        whole file comes from the server, and the console says so
set -uo pipefail
case_name=$1 host=$2 engine=$3
src=$(cd "$(dirname "$0")/../.." && pwd)
export LANG=C.UTF-8 LC_ALL=C.UTF-8
# The local server's pieces (nginx, free_port, winpath); every process
# recorded in stack_pids is stopped and $work removed when the case ends.
source "$src/demo/stack.sh"
stack_work mirel-wincase
# Engine ports: a free one and the range above it.
port=$(free_port)
ports=(--minport "$port" --maxport "$((port + 20))")

# Content and its metainfo; the tracker port is given by the caller.
make_content() { # SIZE TRACKER_PORT
  mkdir -p "$work/seed"
  head -c "$1" /dev/urandom >"$work/seed/payload.bin"
  mktorrent -a "http://127.0.0.1:$2/announce" -l 16 -o "$work/payload.torrent" \
    "$work/seed/payload.bin" >"$work/mktorrent.log" 2>&1 ||
    { cat "$work/mktorrent.log"; echo "cannot make the metainfo file"; exit 2; }
}

run_host() { # EXPECT SECONDS SCREEN-TEXT ENGINE-ARGS...
  local expect=$1 seconds=$2 text=$3
  shift 3
  wine "$host" "$expect" "$seconds" "$text" "$engine" "$@"
}

case $case_name in
quit)
  # A tracker port nobody listens on: the transfer starts and waits for peers.
  make_content 300000 "$(free_port)"
  run_host status 60 "" --responsefile "$(winpath "$work/payload.torrent")" \
    --saveas "$(winpath "$work/out/payload.bin")" "${ports[@]}" --display_interval 0.25
  ;;
bad_option)
  run_host fatal 60 "no_such_option" --no_such_option 1
  ;;
missing_metainfo)
  run_host fatal 60 "cannot read the metainfo file" --responsefile "$(winpath "$work/missing.torrent")" \
    --saveas "$(winpath "$work/out/payload.bin")" "${ports[@]}"
  ;;
unwritable_target)
  make_content 100000 "$(free_port)"
  mkdir -p "$work/out/payload.bin"
  run_host fatal 60 "cannot write" --responsefile "$(winpath "$work/payload.torrent")" \
    --saveas "$(winpath "$work/out/payload.bin")" "${ports[@]}"
  ;;
download_from_aria2)
  tracker_port=$(free_port)
  make_content 3000000 "$tracker_port"
  hash=$(python3 - "$work/payload.torrent" <<'PY'
import hashlib, sys
b = open(sys.argv[1], 'rb').read()
def skip(i):
    c = b[i:i+1]
    if c == b'i': return b.index(b'e', i) + 1
    if c in (b'l', b'd'):
        i += 1
        while b[i:i+1] != b'e': i = skip(i)
        return i + 1
    colon = b.index(b':', i)
    return colon + 1 + int(b[i:colon])
i = 1
while b[i:i+1] != b'e':
    k = skip(i); key = b[b.index(b':', i)+1:k]; v = skip(k)
    if key == b'info': print(hashlib.sha1(b[k:v]).hexdigest())
    i = v
PY
)
  echo "$hash" >"$work/whitelist"
  chmod 644 "$work/whitelist"
  opentracker -i 127.0.0.1 -p "$tracker_port" -P "$tracker_port" -w "$work/whitelist" \
    >"$work/opentracker.log" 2>&1 &
  stack_pids+=($!)
  seed_port=$(free_port)
  aria2c --dir="$work/seed" --listen-port="$seed_port" --bt-enable-lpd=false --enable-dht=false \
    --enable-dht6=false --enable-peer-exchange=false --check-integrity=true \
    --file-allocation=none --summary-interval=0 --bt-tracker-interval=5 --seed-ratio=0.0 \
    --stop-with-process=$$ "$work/payload.torrent" >"$work/aria2c.log" 2>&1 &
  stack_pids+=($!)
  # Both paths the engine gets have a space and a letter outside ASCII.
  mkdir -p "$work/métainfo ü"
  cp "$work/payload.torrent" "$work/métainfo ü/payload.torrent"
  target="$work/out/Mirel Setup é.bin"
  run_host complete 120 "" --responsefile "$(winpath "$work/métainfo ü/payload.torrent")" \
    --saveas "$(winpath "$target")" "${ports[@]}" --display_interval 0.25
  rc=$?
  if [ $rc -ne 0 ]; then
    echo "--- aria2c"; tail -n 20 "$work/aria2c.log"
    exit $rc
  fi
  if ! cmp "$work/seed/payload.bin" "$target"; then
    echo "FAILED: the downloaded file differs from the seeder's"
    ls -la "$work/out"
    exit 1
  fi
  echo "ok: $(stat -c %s "$target") bytes arrived byte-identical as '$(basename "$target")'"
  ;;
web_seed_alone)
  # A tracker nobody answers: the server is the only source.
  make_content 3000000 "$(free_port)"
  start_nginx "$work/seed" "$work/nginx" || exit 2
  web_port=$NGINX_PORT
  target="$work/out/payload.bin"
  # 3,000,000 bytes are 2.86 MB.
  run_host complete 120 "From peers: 0.00 MB, from the server: 2.86 MB" \
    --responsefile "$(winpath "$work/payload.torrent")" --saveas "$(winpath "$target")" \
    "${ports[@]}" --display_interval 0.25 \
    --web_seed "http://127.0.0.1:$web_port/payload.bin" --web_seed_rate 0 --web_seed_delay 0
  rc=$?
  if [ $rc -ne 0 ]; then
    echo "--- nginx"; tail -n 20 "$work/nginx/access.log" "$work/nginx/error.log"
    exit $rc
  fi
  cmp "$work/seed/payload.bin" "$target" || { echo "FAILED: the file differs from the server's"; exit 1; }
  echo "ok: $(stat -c %s "$target") bytes from the server alone"
  ;;
*)
  echo "unknown case $case_name"
  exit 2
  ;;
esac
