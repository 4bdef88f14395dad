#!/usr/bin/env bash
# Whole-process cost of `convert --format pdf` on a flow whose one message carries a huge
# label or a huge remark: wall time, CPU time (user + sys) and peak memory per case
# (/usr/bin/time -v), one run each after one warm-up of the smallest case.
#   100 kB label, 1 MB label     words of ordinary length     (target: 1 MB <= 2 s)
#   1 MB one-word label           no space to break at
#   1 MB remark, 10 MB remark     Markdown paragraphs          (target: 10 MB <= 20 s, < 500 MB)
# Usage: bench/huge_text.sh [TRELLISAN_BINARY] [CASE...]   (cases: label100k label1m word1m remark1m remark10m)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
bin=${1:-$root/build/trellisan}
shift || true
bin=$(cd "$(dirname "$bin")" && pwd)/$(basename "$bin")
cases=("$@")
[[ ${#cases[@]} -gt 0 ]] || cases=(label100k label1m word1m remark1m remark10m)
scratch=$(mktemp -d /tmp/trellisan-bench-huge-XXXXXX)
trap 'rm -rf "$scratch"' EXIT
export HOME=$scratch/home TRELLISAN_NO_WELCOME=1
mkdir -p "$HOME"

# A three-message flow; the middle message holds the huge text as its label or remark.
make_flow() {
    python3 - "$1" "$2" "$3" "$4" <<'EOF'
import json, random, sys
where, size, shape, out = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
rng = random.Random(7)
words = ["INVITE", "sip:alice@example.com", "Via:", "SIP/2.0/UDP", "branch=z9hG4bK776asdhds", "the", "a",
         "Content-Length:", "session", "media", "audio", "49170", "RTP/AVP", "0", "ringing", "accepted"]
def text():
    if shape == "word":
        return "".join(rng.choice("abcdefghijklmnopqrstuvwxyz0123456789") for _ in range(size))
    parts, n, since_break = [], 0, 0
    while n < size:
        w = rng.choice(words)
        sep = " "
        since_break += len(w) + 1
        if shape == "markdown" and since_break > 600:
            sep, since_break = "\n\n", 0
        parts.append(w + sep)
        n += len(w) + len(sep)
    return "".join(parts)[:size]
def msg(i, label, remark=None):
    m = {"id": i, "timestamp": "2023-11-14T22:00:0%d.000Z" % i, "frame": i,
         "src": {"kind": "ip", "addr": "10.0.0.1"}, "dst": {"kind": "ip", "addr": "10.0.0.2"},
         "label": label, "params": [["Call-ID", "a84b4c76e66710@pc33.example.com"]]}
    if remark is not None:
        m["remark"] = remark
    return m
huge = text()
middle = msg(2, huge) if where == "label" else msg(2, "200 OK", huge)
with open(out, "w") as f:
    for m in (msg(1, "INVITE sip:bob@example.com"), middle, msg(3, "ACK sip:bob@example.com")):
        f.write(json.dumps(m) + "\n")
EOF
}

describe() {
    case $1 in
        label100k) echo "label 100 kB words      label 100000 words" ;;
        label1m)   echo "label 1 MB words        label 1000000 words" ;;
        word1m)    echo "label 1 MB one-word     label 1000000 word" ;;
        remark1m)  echo "remark 1 MB Markdown    remark 1000000 markdown" ;;
        remark10m) echo "remark 10 MB Markdown   remark 10000000 markdown" ;;
        *) echo "unknown case $1" >&2; exit 2 ;;
    esac
}

run_case() {
    local name=$1 where size shape
    read -r _ _ _ _ where size shape < <(describe "$name")
    local flow=$scratch/$name.ndjson report=$scratch/$name.time
    make_flow "$where" "$size" "$shape" "$flow"
    rm -rf "$scratch/out"
    if ! /usr/bin/time -v -o "$report" "$bin" convert "$flow" --format pdf -o "$scratch/out" \
        > "$scratch/$name.log" 2>&1; then
        echo "$name: convert failed" >&2
        cat "$scratch/$name.log" >&2
        return 1
    fi
    local wall user sys peak pages
    wall=$(awk -F': ' '/Elapsed \(wall clock\)/ { n = split($2, t, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + t[i]; print s }' "$report")
    user=$(awk -F': ' '/User time/ { print $2 }' "$report")
    sys=$(awk -F': ' '/System time/ { print $2 }' "$report")
    peak=$(awk -F': ' '/Maximum resident/ { print $2 }' "$report")
    pages=$(pdfinfo "$scratch/out/$name.pdf" 2>/dev/null | awk '/^Pages:/ { print $2 }')
    printf "%-24s %8.2f %8.2f %9.1f %7s\n" "$(describe "$name" | cut -c1-24)" "$wall" \
        "$(awk -v u="$user" -v s="$sys" 'BEGIN { print u + s }')" "$(awk -v k="$peak" 'BEGIN { print k / 1024 }')" \
        "${pages:-?}"
}

# Warm the page cache and the font set once.
make_flow label 1000 words "$scratch/warm.ndjson"
"$bin" convert "$scratch/warm.ndjson" --format pdf -o "$scratch/warm" > /dev/null 2>&1 || true

printf "%-24s %8s %8s %9s %7s\n" "case" "wall s" "cpu s" "peak MB" "pages"
for c in "${cases[@]}"; do run_case "$c"; done
echo "targets: 1 MB label <= 2 s; 10 MB remark <= 20 s and < 500 MB"
