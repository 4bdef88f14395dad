#!/usr/bin/env bash
# Start-up and whole-run cost of `generate --format ndjson` against tshark alone, run
# side by side (alternating) on the same captures, median of N runs each:
#   one-packet capture:  generate  vs  tshark -n -T pdml -r CAP
#   10,000-call capture: generate  vs  tshark -n -T pdml -r CAP > /dev/null
# Usage: bench/startup.sh [TRELLISAN_BINARY] [RUNS]   (RUNS defaults to 5)
# The 10,000-call capture is made once in $BENCH_SCRATCH (default
# /tmp/trellisan-bench-startup). SMALL_ONLY=1 skips the large capture.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
bin=${1:-$root/build/trellisan}
runs=${2:-5}
scratch=${BENCH_SCRATCH:-/tmp/trellisan-bench-startup}
tshark=${TRELLISAN_TSHARK_PATH:-tshark}
mkdir -p "$scratch/home"
bin=$(cd "$(dirname "$bin")" && pwd)/$(basename "$bin")

template=$root/tests/fixtures/engine/sip_calls.fxt.xml
small=$root/tests/fixtures/captures/sip_udp_one.pcap
large=$scratch/sip_10000_calls.pcap
if [[ -z ${SMALL_ONLY:-} && ! -s $large ]]; then
    echo "making $large"
    python3 "$root/bench/make_sip_capture.py" 10000 "$large.tmp" && mv "$large.tmp" "$large"
fi

now() { date +%s%N; }

# Seconds of one run of the command given, output thrown away.
time_tshark() {
    local t0 t1
    t0=$(now)
    "$tshark" -n -T pdml -r "$1" > /dev/null 2>&1
    t1=$(now)
    awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f\n", (b - a) / 1e9 }'
}

time_generate() {
    local t0 t1 out=$scratch/out
    t0=$(now)
    HOME=$scratch/home "$bin" generate --format ndjson --fxt "$template" -o "$out" --input "$1" > /dev/null 2>&1
    t1=$(now)
    awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f\n", (b - a) / 1e9 }'
}

median() { sort -n | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.3f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

compare() {
    local name=$1 capture=$2 g=() t=()
    # One run first, so the field-check stamp and the version line are known, as
    # they are from a user's second run on.
    time_generate "$capture" > /dev/null
    for ((i = 0; i < runs; i++)); do
        t+=("$(time_tshark "$capture")")
        g+=("$(time_generate "$capture")")
    done
    local tm gm
    tm=$(printf '%s\n' "${t[@]}" | median)
    gm=$(printf '%s\n' "${g[@]}" | median)
    printf '%-22s tshark %7.3f s   generate %7.3f s   ratio %.2f   (median of %d; runs: tshark %s | generate %s)\n' \
        "$name" "$tm" "$gm" "$(awk -v g="$gm" -v t="$tm" 'BEGIN { print g / t }')" "$runs" "${t[*]}" "${g[*]}"
}

compare "one packet" "$small"
[[ -z ${SMALL_ONLY:-} ]] && compare "10,000 SIP calls" "$large"
exit 0
