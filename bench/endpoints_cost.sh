#!/usr/bin/env bash
# Cost of `endpoints` on each axis against tshark's own endpoint statistics pass, run side by
# side (alternating) on a SIP capture of about 12,000 packets, median of N runs each:
#   endpoints --axis ip    vs   tshark -q -z endpoints,ip -z endpoints,ipv6
#   endpoints --axis port  vs   tshark -q -z endpoints,tcp -z endpoints,udp -z endpoints,sctp
#   endpoints --axis mac   vs   tshark -q -z endpoints,eth
# The capture is 2,000 SIPp calls recorded on loopback (bench/sipp_capture.sh, 12,000
# packets, shared with the other benchmarks) when SIPp and dumpcap are there, else 1,715
# calls written by bench/make_sip_capture.py into $BENCH_SCRATCH (default
# /tmp/trellisan-bench-endpoints).
# Usage: bench/endpoints_cost.sh [TRELLISAN_BINARY] [RUNS]   (RUNS defaults to 7)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
bin=${1:-$root/build/trellisan}
runs=${2:-7}
scratch=${BENCH_SCRATCH:-/tmp/trellisan-bench-endpoints}
tshark=${TRELLISAN_TSHARK_PATH:-tshark}
mkdir -p "$scratch/home"
bin=$(cd "$(dirname "$bin")" && pwd)/$(basename "$bin")

if command -v sipp > /dev/null && command -v dumpcap > /dev/null &&
    capture=$("$root/bench/sipp_capture.sh" 2000 2> /dev/null) && [[ -s $capture ]]; then
    :
else
    capture=$scratch/sip_12000_packets.pcap
    if [[ ! -s $capture ]]; then
        echo "making $capture"
        python3 "$root/bench/make_sip_capture.py" 1715 "$capture.tmp" && mv "$capture.tmp" "$capture"
    fi
fi

now() { date +%s%N; }
seconds() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f\n", (b - a) / 1e9 }'; }
median() { sort -n | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.3f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

time_tshark() {
    local t0 taps=()
    t0=$(now)
    for tap in "$@"; do taps+=(-z "endpoints,$tap"); done
    "$tshark" -q -r "$capture" "${taps[@]}" > /dev/null 2>&1
    seconds "$t0" "$(now)"
}

time_endpoints() {
    local t0
    t0=$(now)
    HOME=$scratch/home TRELLISAN_NO_WELCOME=1 "$bin" endpoints --input "$capture" --output "$scratch/e.json" \
        --axis "$1" > /dev/null 2>&1
    seconds "$t0" "$(now)"
}

packets=$(capinfos -M -c -T -r "$capture" | awk -F'\t' '{ print $2 }')
time_endpoints ip > /dev/null
for axis in ip port mac; do
    case $axis in
        ip) taps=(ip ipv6) ;;
        port) taps=(tcp udp sctp) ;;
        mac) taps=(eth) ;;
    esac
    t=() e=()
    for ((i = 0; i < runs; i++)); do
        t+=("$(time_tshark "${taps[@]}")")
        e+=("$(time_endpoints "$axis")")
    done
    tm=$(printf '%s\n' "${t[@]}" | median)
    em=$(printf '%s\n' "${e[@]}" | median)
    printf '%s packets  --axis %-4s  tshark statistics %.3f s   endpoints %.3f s (%s x)   (median of %d)\n' \
        "$packets" "$axis" "$tm" "$em" "$(awk -v a="$em" -v b="$tm" 'BEGIN { printf "%.2f", a / b }')" "$runs"
    printf '  runs: tshark %s | endpoints %s\n' "${t[*]}" "${e[*]}"
done
