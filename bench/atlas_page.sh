#!/usr/bin/env bash
# The atlas page at "/" of `trellisan serve` over 10,000 capture folders (each a Navigator
# with a two-bucket session_tree.json, a viewer and a PDF), beside
# `find ROOT -mindepth 1 -maxdepth 2` over the same tree in the same run, warm cache.
# Prints the median GET and HEAD times, find's median, the ratio and the page size.
#   bench/atlas_page.sh [path/to/trellisan]
# FOLDERS and RUNS change the tree size and the number of timed runs.
set -euo pipefail

BIN=${1:-$(dirname "$0")/../build/trellisan}
FOLDERS=${FOLDERS:-10000}
RUNS=${RUNS:-21}

work=$(mktemp -d /tmp/trellisan-atlas-bench-XXXXXX)
serve_pid=""
cleanup() {
  if [ -n "$serve_pid" ]; then kill "$serve_pid" 2>/dev/null || true; wait "$serve_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

root="$work/root"
mkdir -p "$root"
python3 - "$root" "$FOLDERS" <<'PY'
import json, os, sys
root, n = sys.argv[1], int(sys.argv[2])
for i in range(n):
    name = f"cap{i:05d}"
    d = os.path.join(root, name)
    os.mkdir(d)
    open(os.path.join(d, "index.html"), "w").write("<!DOCTYPE html><title>navigator</title>")
    manifest = {"schema": 1, "input_file": name + ".pcap", "total": 3 + i % 7, "buckets": [
        {"type": "SIP Call", "result": "success", "count": 2 + i % 5},
        {"type": "SIP Call", "result": "failure", "count": 1 + i % 2}]}
    open(os.path.join(d, "session_tree.json"), "w").write(json.dumps(manifest, indent=2))
    open(os.path.join(d, name + "_viewer.html"), "w").write("<!DOCTYPE html><title>viewer</title>")
    open(os.path.join(d, name + ".pdf"), "w").write("%PDF-1.4\n")
PY

TRELLISAN_NO_WELCOME=1 "$BIN" serve "$root" --port 0 --no-open >"$work/serve.out" 2>"$work/serve.err" &
serve_pid=$!
port=""
for _ in $(seq 1 100); do
  port=$(sed -n 's/.* at http:\/\/[^ ]*:\([0-9]*\)$/\1/p' "$work/serve.out" | head -1)
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || { echo "serve did not start" >&2; cat "$work/serve.err" >&2; exit 1; }

python3 - "$root" "$port" "$RUNS" "$FOLDERS" <<'PY'
import http.client, statistics, subprocess, sys, time
root, port, runs, folders = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])

def find_once():
    t = time.perf_counter()
    subprocess.run(["find", root, "-mindepth", "1", "-maxdepth", "2"], stdout=subprocess.DEVNULL, check=True)
    return time.perf_counter() - t

conn = http.client.HTTPConnection("127.0.0.1", port)
def request(method):
    t = time.perf_counter()
    conn.request(method, "/")
    res = conn.getresponse()
    body = res.read()
    dt = time.perf_counter() - t
    if res.status != 200:
        raise SystemExit(f"{method} / answered {res.status}")
    return dt, body, res.getheader("ETag"), res.getheader("Content-Length")

# Warm the page cache and both sides first.
for _ in range(3):
    find_once()
    request("GET")
    request("HEAD")
finds, gets, heads = [], [], []
size = etag = 0
for _ in range(runs):
    finds.append(find_once())
    dt, body, etag, _ = request("GET")
    gets.append(dt)
    size = len(body)
    dt, _, head_etag, head_length = request("HEAD")
    heads.append(dt)
    assert head_etag == etag and int(head_length) == size

ms = lambda xs: statistics.median(xs) * 1000
print(f"folders: {folders}, runs: {runs} (medians)")
print(f"find -mindepth 1 -maxdepth 2: {ms(finds):8.1f} ms")
print(f"GET /:                        {ms(gets):8.1f} ms")
print(f"HEAD /:                       {ms(heads):8.1f} ms")
print(f"GET / vs find:                {ms(gets) / ms(finds):8.2f} x")
print(f"page size:                    {size} bytes ({size / 1048576:.1f} MiB), ETag {etag}")
PY
