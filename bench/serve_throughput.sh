#!/usr/bin/env bash
# Keep-alive throughput of `trellisan serve` beside Debian's nginx on the same folder, in
# the same run: a 4 KiB page and a 1 MiB PDF, wrk -t4 -c64 for 10 s each.
#   bench/serve_throughput.sh [path/to/trellisan]
# Needs nginx (nginx-light) and wrk; scripts/setup installs both.
set -euo pipefail

BIN=${1:-$(dirname "$0")/../build/trellisan}
DURATION=${DURATION:-10s}
command -v wrk >/dev/null || { echo "wrk is not installed" >&2; exit 1; }
NGINX=$(command -v nginx || echo /usr/sbin/nginx)
[ -x "$NGINX" ] || { echo "nginx is not installed" >&2; exit 1; }

work=$(mktemp -d /tmp/trellisan-serve-bench-XXXXXX)
serve_pid=""
nginx_pid=""
cleanup() {
  [ -n "$serve_pid" ] && kill "$serve_pid" 2>/dev/null || true
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

root="$work/root"
mkdir -p "$root"
python3 - "$root" <<'PY'
import os, sys
root = sys.argv[1]
body = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>page</title></head><body>"
body += "<p>" + "x" * (4096 - len(body) - 22) + "</p></body></html>"
open(os.path.join(root, "page.html"), "w").write(body[:4096])
open(os.path.join(root, "doc.pdf"), "wb").write(os.urandom(1024 * 1024))
PY
chmod -R a+rX "$work"

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# Our server: the port comes from its first line.
TRELLISAN_NO_WELCOME=1 "$BIN" serve "$root" --port 0 --no-open >"$work/serve.out" 2>"$work/serve.err" &
serve_pid=$!
for _ in $(seq 100); do
  grep -q "Serving" "$work/serve.out" 2>/dev/null && break
  sleep 0.1
done
ours_port=$(sed -n 's/.*Serving .* at http:\/\/[^ ]*:\([0-9]*\)$/\1/p' "$work/serve.out" | head -1)
[ -n "$ours_port" ] || { cat "$work/serve.out" "$work/serve.err" >&2; exit 1; }

nginx_port=$(free_port)
user_line=""
[ "$(id -u)" = 0 ] && user_line="user root;"
cat >"$work/nginx.conf" <<CONF
$user_line
daemon off;
worker_processes auto;
pid $work/nginx.pid;
error_log $work/nginx.err;
events { worker_connections 4096; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  keepalive_requests 1000000;
  client_body_temp_path $work/nginx-body;
  proxy_temp_path $work/nginx-proxy;
  types { text/html html; application/pdf pdf; }
  server {
    listen 127.0.0.1:$nginx_port;
    root $root;
  }
}
CONF
"$NGINX" -c "$work/nginx.conf" -p "$work" 2>>"$work/nginx.err" &
nginx_pid=$!
for _ in $(seq 50); do
  curl -s -o /dev/null "http://127.0.0.1:$nginx_port/page.html" && break
  sleep 0.1
done

# wrk's figures: requests/s and bytes/s (its "Transfer/sec" in MB).
measure() {
  local url=$1 out
  out=$(wrk -t4 -c64 -d"$DURATION" "$url")
  local rps transfer
  rps=$(awk '/^Requests\/sec:/ {print $2}' <<<"$out")
  transfer=$(awk '/^Transfer\/sec:/ {print $2}' <<<"$out")
  local mbs
  mbs=$(python3 -c '
import re, sys
v = sys.argv[1]
m = re.match(r"([0-9.]+)([KMGT]?)B", v)
scale = {"": 1/1048576, "K": 1/1024, "M": 1, "G": 1024, "T": 1024*1024}[m.group(2)]
print(f"{float(m.group(1)) * scale:.1f}")' "$transfer")
  echo "$rps $mbs"
}

# A first request of each kind, so that both start with a warm page cache.
for port in "$ours_port" "$nginx_port"; do
  curl -s -o /dev/null "http://127.0.0.1:$port/page.html"
  curl -s -o /dev/null "http://127.0.0.1:$port/doc.pdf"
done

read -r ours_page_rps ours_page_mbs < <(measure "http://127.0.0.1:$ours_port/page.html")
read -r nginx_page_rps nginx_page_mbs < <(measure "http://127.0.0.1:$nginx_port/page.html")
read -r ours_pdf_rps ours_pdf_mbs < <(measure "http://127.0.0.1:$ours_port/doc.pdf")
read -r nginx_pdf_rps nginx_pdf_mbs < <(measure "http://127.0.0.1:$nginx_port/doc.pdf")

python3 - "$ours_page_rps" "$nginx_page_rps" "$ours_page_mbs" "$nginx_page_mbs" \
  "$ours_pdf_rps" "$nginx_pdf_rps" "$ours_pdf_mbs" "$nginx_pdf_mbs" <<'PY'
import sys
opr, npr, opm, npm, odr, ndr, odm, ndm = map(float, sys.argv[1:])
print(f"{'':14}{'trellisan':>14}{'nginx':>14}{'ratio':>8}")
print(f"{'4 KiB page':14}{opr:>10.0f} r/s{npr:>10.0f} r/s{opr / npr:>8.2f}   (target >= 0.60 of requests/s)")
print(f"{'':14}{opm:>9.1f} MB/s{npm:>9.1f} MB/s")
print(f"{'1 MiB PDF':14}{odr:>10.0f} r/s{ndr:>10.0f} r/s")
print(f"{'':14}{odm:>9.1f} MB/s{ndm:>9.1f} MB/s{odm / ndm:>8.2f}   (target >= 0.35 of MB/s)")
PY
