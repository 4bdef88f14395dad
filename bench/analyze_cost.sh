#!/usr/bin/env bash
# Whole-run cost of `analyze --full-scan --no-open` against tshark's PDML alone, run side
# by side (alternating) on a 20,000-packet SIP capture, median of N runs each:
#   analyze --full-scan --no-open CAP   vs   tshark -n -T pdml -r CAP > /dev/null
# and, for scale, the cost of any pipe reader: tshark -n -T pdml -r CAP | cat > /dev/null.
# Usage: bench/analyze_cost.sh [TRELLISAN_BINARY] [RUNS]   (RUNS defaults to 5)
# The capture (2,857 calls of 7 packets) is made once in $BENCH_SCRATCH (default
# /tmp/trellisan-bench-analyze).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
bin=${1:-$root/build/trellisan}
runs=${2:-5}
scratch=${BENCH_SCRATCH:-/tmp/trellisan-bench-analyze}
tshark=${TRELLISAN_TSHARK_PATH:-tshark}
mkdir -p "$scratch/home"
bin=$(cd "$(dirname "$bin")" && pwd)/$(basename "$bin")

capture=$scratch/sip_20000_packets.pcap
if [[ ! -s $capture ]]; then
    echo "making $capture"
    python3 "$root/bench/make_sip_capture.py" 2857 "$capture.tmp" && mv "$capture.tmp" "$capture"
fi

now() { date +%s%N; }
seconds() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f\n", (b - a) / 1e9 }'; }

time_tshark() {
    local t0
    t0=$(now)
    "$tshark" -n -T pdml -r "$capture" > /dev/null 2>&1
    seconds "$t0" "$(now)"
}

time_pipe() {
    local t0
    t0=$(now)
    "$tshark" -n -T pdml -r "$capture" 2> /dev/null | cat > /dev/null
    seconds "$t0" "$(now)"
}

time_analyze() {
    local t0
    t0=$(now)
    HOME=$scratch/home TRELLISAN_NO_WELCOME=1 "$bin" analyze "$capture" --full-scan --no-open \
        -o "$scratch/page.html" > /dev/null 2>&1
    seconds "$t0" "$(now)"
}

median() { sort -n | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.3f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

time_analyze > /dev/null
t=() a=() p=()
for ((i = 0; i < runs; i++)); do
    t+=("$(time_tshark)")
    a+=("$(time_analyze)")
    p+=("$(time_pipe)")
done
tm=$(printf '%s\n' "${t[@]}" | median)
am=$(printf '%s\n' "${a[@]}" | median)
pm=$(printf '%s\n' "${p[@]}" | median)
ratio() { awk -v g="$1" -v t="$tm" 'BEGIN { printf "%.2f", g / t }'; }
printf '20,000 packets   tshark %.3f s   analyze %.3f s (%s)   tshark|cat %.3f s (%s)   (median of %d)\n' \
    "$tm" "$am" "$(ratio "$am")" "$pm" "$(ratio "$pm")" "$runs"
printf '  runs: tshark %s | analyze %s | tshark|cat %s\n' "${t[*]}" "${a[*]}" "${p[*]}"
