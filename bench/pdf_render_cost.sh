#!/usr/bin/env bash
# Whole-process cost of `convert --format pdf`, side by side in one run:
#   10 messages       against `trellisan --version` (the fixed cost of a PDF render)
#   1,000 / 10,000    messages on six lanes, two parameter rows each
#   50,000 messages   with its peak memory (/usr/bin/time -v)
# Median of RUNS runs each (the two small cases alternate run by run); also the CPU
# time (user + sys) of the median run, which a busy machine inflates less than wall time.
# Usage: bench/pdf_render_cost.sh [TRELLISAN_BINARY] [RUNS]   (RUNS defaults to 5)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
bin=${1:-$root/build/trellisan}
runs=${2:-5}
bin=$(cd "$(dirname "$bin")" && pwd)/$(basename "$bin")
scratch=$(mktemp -d /tmp/trellisan-bench-pdf-XXXXXX)
trap 'rm -rf "$scratch"' EXIT
export HOME=$scratch/home TRELLISAN_NO_WELCOME=1
mkdir -p "$HOME"

# A SIP-like flow of N messages between six addresses, two parameter rows each.
make_flow() {
    python3 - "$1" "$2" <<'EOF'
import json, sys
n, out = int(sys.argv[1]), sys.argv[2]
methods = ["INVITE", "100 Trying", "180 Ringing", "200 OK", "ACK", "BYE"]
with open(out, "w") as f:
    for i in range(n):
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
EOF
}

# "wall cpu peak_kb" of one run of the command given, output thrown away.
measure() {
    local report=$scratch/time.txt
    /usr/bin/time -f "%e %U %S %M" -o "$report" "$@" > /dev/null 2>&1
    awk '{ printf "%.3f %.3f %d\n", $1, $2 + $3, $4 }' "$report"
}

# Median (by wall time) of the collected lines "wall cpu peak_kb".
median() { sort -n | awk '{ l[NR] = $0 } END { print l[int((NR + 1) / 2)] }'; }

convert() { echo "$bin" convert "$scratch/flow$1.ndjson" --format pdf -o "$scratch/out$1"; }

for n in 10 1000 10000 50000; do make_flow "$n" "$scratch/flow$n.ndjson"; done

: > "$scratch/version"
: > "$scratch/small"
for _ in $(seq "$runs"); do
    measure "$bin" --version >> "$scratch/version"
    measure $(convert 10) >> "$scratch/small"
done
read -r v_wall v_cpu _ < <(median < "$scratch/version")
read -r s_wall s_cpu _ < <(median < "$scratch/small")
printf "%-34s %8s %8s %10s\n" "case" "wall s" "cpu s" "peak MB"
printf "%-34s %8.3f %8.3f\n" "trellisan --version" "$v_wall" "$v_cpu"
printf "%-34s %8.3f %8.3f   ratio %.2f (target <= 3)\n" "10 messages" "$s_wall" "$s_cpu" \
    "$(awk -v a="$s_wall" -v b="$v_wall" 'BEGIN { print a / b }')"

for n in 1000 10000; do
    : > "$scratch/m$n"
    for _ in $(seq "$runs"); do measure $(convert "$n") >> "$scratch/m$n"; done
    read -r wall cpu peak < <(median < "$scratch/m$n")
    target=$([[ $n == 1000 ]] && echo 0.25 || echo 2.5)
    printf "%-34s %8.3f %8.3f %10.1f   (target <= %s s)\n" "$n messages" "$wall" "$cpu" "$(awk -v k="$peak" 'BEGIN { print k / 1024 }')" "$target"
done

read -r wall cpu peak < <(measure $(convert 50000))
printf "%-34s %8.3f %8.3f %10.1f   (target <= 15 s, < 300 MB)\n" "50000 messages (one run)" "$wall" "$cpu" \
    "$(awk -v k="$peak" 'BEGIN { print k / 1024 }')"
ls -l "$scratch/out50000" | awk 'NR > 1 { printf "  50,000-message PDF: %.1f MB\n", $5 / 1048576 }'
