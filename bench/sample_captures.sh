#!/bin/sh
# For every capture shipped with the samples: the time of tshark's own PDML pass
# (`tshark -n -T pdml -r CAPTURE > /dev/null`, what `new` waits for at least) and of the
# explore render to NDJSON, with the sample's own decoding arguments. Prints one line per
# capture and the slowest of each; the PDML pass should stay under 2 s everywhere.
# Usage: bench/sample_captures.sh [path/to/trellisan]   (default: build/trellisan)
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
bin=${1:-"$root/build/trellisan"}
case $bin in /*) ;; *) bin="$(pwd)/$bin" ;; esac
samples="$root/samples"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }

# The sample's tshark_args from catalog.toml, as words (the values used here are plain).
sample_args() {
    awk -v want="[$1]" '
        /^\[/ { inside = ($0 == want) }
        inside && /^tshark_args *=/ { sub(/^tshark_args *= *"/, ""); sub(/" *$/, ""); print }
    ' "$samples/catalog.toml"
}

slow_pdml=0; slow_pdml_name=-; slow_render=0; slow_render_name=-
printf '%-28s %-28s %8s %8s %s\n' sample capture pdml_s render_s messages
for cap in "$samples"/*/*.pcap "$samples"/*/*.pcapng; do
    [ -f "$cap" ] || continue
    dir=$(dirname "$cap"); name=$(basename "$dir")
    fxt="$dir/explore.fxt.xml"
    [ -f "$fxt" ] || fxt=$(ls "$dir"/*.fxt.xml | head -n 1)
    args=$(sample_args "$name")
    # Decoding files named in the arguments live in the sample folder.
    t0=$(now)
    (cd "$dir" && eval "tshark -n $args -T pdml -r \"\$cap\"" > /dev/null 2>&1)
    t1=$(now)
    rm -rf "$work/out"
    set --
    for word in $args; do set -- "$@" "--tshark-arg=$word"; done
    (cd "$dir" && TRELLISAN_NO_WELCOME=1 "$bin" generate --fxt "$fxt" --input "$cap" --output "$work/out" --format ndjson "$@" > /dev/null 2>&1)
    t2=$(now)
    msgs=$(cat $(find "$work/out" -name '*.ndjson' ! -name '*.trees.ndjson') 2>/dev/null | grep -c '"label"' || true)
    pdml=$(elapsed "$t0" "$t1"); render=$(elapsed "$t1" "$t2")
    printf '%-28s %-28s %8s %8s %s\n' "$name" "$(basename "$cap")" "$pdml" "$render" "$msgs"
    if awk -v a="$pdml" -v b="$slow_pdml" 'BEGIN { exit !(a > b) }'; then slow_pdml=$pdml; slow_pdml_name=$name; fi
    if awk -v a="$render" -v b="$slow_render" 'BEGIN { exit !(a > b) }'; then slow_render=$render; slow_render_name=$name; fi
done
echo "slowest PDML pass: $slow_pdml_name ${slow_pdml}s"
echo "slowest explore render: $slow_render_name ${slow_render}s"
