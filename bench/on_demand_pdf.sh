#!/usr/bin/env bash
# A waiting on-demand render by `serve` against `convert --format pdf`, side by side in
# one run, for one 1,000-message session:
#   serve     curl -H 'Accept: application/pdf' for a missing PDF of a lazy folder, time
#             to the last byte (curl's time_total); each run asks for a fresh copy of the
#             flow, so nothing is served from an earlier render
#   convert   the whole `trellisan convert --format pdf` process on the same flow
# Runs alternate between the two; medians of RUNS runs each, after one warm-up each.
# Usage: bench/on_demand_pdf.sh [TRELLISAN_BINARY] [RUNS]   (RUNS defaults to 7)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
bin=${1:-$root/build/trellisan}
runs=${2:-7}
bin=$(cd "$(dirname "$bin")" && pwd)/$(basename "$bin")
scratch=$(mktemp -d /tmp/trellisan-bench-ondemand-XXXXXX)
serve_pid=
cleanup() {
    if [[ -n $serve_pid ]]; then kill "$serve_pid" 2>/dev/null || true; wait "$serve_pid" 2>/dev/null || true; fi
    rm -rf "$scratch"
}
trap cleanup EXIT
export HOME=$scratch/home TRELLISAN_NO_WELCOME=1
mkdir -p "$HOME"

# A SIP-like flow of 1,000 messages between six addresses, two parameter rows each.
python3 - "$scratch/flow.ndjson" <<'PY'
import json, sys
out = sys.argv[1]
methods = ["INVITE", "100 Trying", "180 Ringing", "200 OK", "ACK", "BYE"]
with open(out, "w") as f:
    for i in range(1000):
        a = i % 6
        b = (i + 1 + i % 4) % 6
        if b == a:
            b = (a + 1) % 6
        m = {"id": i + 1, "timestamp": "2023-11-14T22:%02d:%02d.%03dZ" % (i // 600 % 60, i // 10 % 60, i % 10 * 100),
             "frame": i + 1, "src": {"kind": "ip", "addr": "10.0.0.%d" % (a + 1)},
             "dst": {"kind": "ip", "addr": "10.0.0.%d" % (b + 1)},
             "label": "%s sip:user%d@example.com" % (methods[i % 6], i % 97),
             "params": [["Call-ID", "%08x@10.0.0.%d" % ((i * 2654435761) % 2**32, i % 250)],
                        ["CSeq", "%d %s" % (i, methods[i % 6])]]}
        f.write(json.dumps(m) + "\n")
PY

# The lazy folder: the manifest a `generate --format lazy` run writes, and the flows.
lazy=$scratch/root/cap
mkdir -p "$lazy/call/success" "$scratch/convert"
cat >"$lazy/.trellisan.json" <<'JSON'
{
  "version": 1,
  "axis": "ip",
  "axis_order": "first-appearance",
  "timestamp_format": "absolute",
  "monochrome": false,
  "multilingual_line_height": false,
  "frame_numbers": false,
  "filter_hosts": false
}
JSON
for i in $(seq 0 "$runs"); do cp "$scratch/flow.ndjson" "$lazy/call/success/$(printf %05d "$i").ndjson"; done

"$bin" serve "$scratch/root" --port 0 --no-open >"$scratch/serve.out" 2>"$scratch/serve.err" &
serve_pid=$!
port=
for _ in $(seq 1 200); do
    port=$(sed -n 's/.*Serving .* at http:\/\/[^ ]*:\([0-9]*\)$/\1/p' "$scratch/serve.out" | head -1)
    [[ -n $port ]] && break
    sleep 0.05
done
[[ -n $port ]] || { echo "serve did not start" >&2; cat "$scratch/serve.err" >&2; exit 1; }

serve_once() {  # $1: session number; prints seconds to the last byte
    curl -s -o "$scratch/body.pdf" -w '%{time_total}\n' -H 'Accept: application/pdf' \
        "http://127.0.0.1:$port/cap/call/success/$(printf %05d "$1").pdf"
}
convert_once() {  # prints wall seconds of the whole process
    local t0 t1
    t0=$(date +%s.%N)
    "$bin" convert "$scratch/flow.ndjson" -o "$scratch/convert" --format pdf >/dev/null
    t1=$(date +%s.%N)
    echo "$t1 - $t0" | bc -l
}

serve_once 0 >/dev/null  # warm-up: fonts parsed once per process
convert_once >/dev/null
qpdf --check "$scratch/body.pdf" >/dev/null

serve_times=() convert_times=()
for i in $(seq 1 "$runs"); do
    serve_times+=("$(serve_once "$i")")
    convert_times+=("$(convert_once)")
done
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
s=$(median "${serve_times[@]}")
c=$(median "${convert_times[@]}")
printf 'waiting render (serve, to last byte): %.3f s\n' "$s"
printf 'convert --format pdf (whole process): %.3f s\n' "$c"
printf 'ratio serve / convert:                %.2f\n' "$(echo "$s / $c" | bc -l)"
