#!/bin/sh
# Peak memory of `generate --format ndjson` with and without --emit-trees on a real
# SIPp capture (made by sipp_capture.sh when missing). Packet trees go to a temporary
# file, so the run with trees should peak at no more than twice the run without.
#
#   bench/trees_memory.sh [TRELLISAN_BINARY] [CALLS] [FXT]
set -eu

here=$(cd "$(dirname "$0")" && pwd)
repo=$(dirname "$here")
bin=${1:-$repo/build/trellisan}
calls=${2:-2000}
fxt=${3:-$repo/tests/fixtures/engine/sip_calls.fxt.xml}
scratch=${TRELLISAN_BENCH_SCRATCH:-/tmp/trellisan-bench}
capture=$("$here/sipp_capture.sh" "$calls")
out=$(mktemp -d "$scratch/trees-memory.XXXXXX")
trap 'rm -rf "$out"' EXIT INT TERM
export TRELLISAN_NO_WELCOME=1

# Maximum resident set size in kB of one generate run.
peak_kb() {
    name=$1
    shift
    /usr/bin/time -v "$bin" generate --input "$capture" --fxt "$fxt" --output "$out/$name" --format ndjson "$@" \
        >/dev/null 2>"$out/$name.time" || { tail -5 "$out/$name.time" >&2; exit 1; }
    sed -n 's/^[[:space:]]*Maximum resident set size (kbytes): //p' "$out/$name.time"
}

without=$(peak_kb plain)
with=$(peak_kb trees --emit-trees)
echo "capture: $capture ($(capinfos -c -M "$capture" | sed -n 's/^Number of packets: *//p') packets)"
echo "peak without trees: $((without / 1024)) MB"
echo "peak with trees:    $((with / 1024)) MB"
awk -v a="$with" -v b="$without" 'BEGIN { r = a / b; printf "ratio: %.2fx (target <= 2x): %s\n", r, r <= 2 ? "met" : "NOT met" }'
