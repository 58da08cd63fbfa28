#!/usr/bin/env bash
# url-download-check.sh CHECK [GTEST FLAGS...]
# Runs the Wine check of the URL download service (CHECK, the Windows program)
# against nginx on 127.0.0.1 on a free port, serving a random file; under
# norange/ the same file with ranges turned off, under slow/ sent at 20 kB a
# second; redirects at /moved.bin (to data.bin), /toftp.bin (to ftp) and
# /loop.bin (to itself). Nothing listens on the second port it is given. nginx is stopped by
# its process id when the script ends, whatever the outcome.
set -uo pipefail
check=$1
shift
work=$(mktemp -d /tmp/mirel-urlcheck-XXXXXX)
chmod 755 "$work"
nginx_pid=""
cleanup() {
  if [ -n "$nginx_pid" ]; then
    kill "$nginx_pid" 2>/dev/null
    wait "$nginx_pid" 2>/dev/null
  fi
  rm -rf "$work"
}
trap cleanup EXIT

winpath() { printf 'Z:%s' "${1//\//\\}"; }
free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
accepts() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

mkdir -p "$work/www/norange" "$work/out" "$work/nginx"
head -c 3000000 /dev/urandom >"$work/www/data.bin"
mkdir -p "$work/www/slow"
cp "$work/www/data.bin" "$work/www/norange/data.bin"
cp "$work/www/data.bin" "$work/www/slow/data.bin"

start_nginx() { # PORT
  cat >"$work/nginx/nginx.conf" <<CONF
daemon off;
master_process off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log warn;
events { worker_connections 64; }
http {
  log_format check '\$connection \$connection_requests \$status "\$http_range" \$uri';
  access_log $work/access.log check;
  default_type application/octet-stream;
  client_body_temp_path $work/nginx/client_temp;
  proxy_temp_path $work/nginx/proxy_temp;
  fastcgi_temp_path $work/nginx/fastcgi_temp;
  uwsgi_temp_path $work/nginx/uwsgi_temp;
  scgi_temp_path $work/nginx/scgi_temp;
  server {
    listen 127.0.0.1:$1;
    root $work/www;
    location /norange/ { max_ranges 0; }
    location /slow/ { limit_rate 20k; }
    location = /moved.bin { return 302 /data.bin; }
    location = /toftp.bin { return 302 ftp://127.0.0.1/data.bin; }
    location = /loop.bin { return 302 /loop.bin; }
  }
}
CONF
  nginx -p "$work/nginx/" -e "$work/nginx/error.log" -c "$work/nginx/nginx.conf" \
    >"$work/nginx/nginx.out" 2>&1 &
  nginx_pid=$!
  for _ in $(seq 100); do
    accepts "$1" && return 0
    kill -0 "$nginx_pid" 2>/dev/null || break
    sleep 0.1
  done
  kill "$nginx_pid" 2>/dev/null
  wait "$nginx_pid" 2>/dev/null
  nginx_pid=""
  return 1
}

port=""
for _ in 1 2 3; do
  candidate=$(free_port)
  if start_nginx "$candidate"; then
    port=$candidate
    break
  fi
done
if [ -z "$port" ]; then
  echo "nginx did not start:"
  cat "$work/nginx/nginx.out" "$work/nginx/error.log" 2>/dev/null
  exit 2
fi
refused=$(free_port)
[ "$refused" = "$port" ] && refused=$(free_port)

wine "$check" "$@" "$port" "$refused" "$(winpath "$work")"
