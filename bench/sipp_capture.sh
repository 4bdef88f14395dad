#!/bin/sh
# Records real SIP calls on loopback: SIPp's built-in UAS and UAC scenarios, captured
# with dumpcap. Makes the capture only when it is missing, so benchmarks can share it.
#
#   bench/sipp_capture.sh [CALLS] [OUTPUT.pcapng]
#
# CALLS defaults to 2000; OUTPUT to $TRELLISAN_BENCH_SCRATCH (or /tmp/trellisan-bench)
# /sipp_CALLS.pcapng. Prints the capture's path. Keep it out of the repository.
set -eu

calls=${1:-2000}
scratch=${TRELLISAN_BENCH_SCRATCH:-/tmp/trellisan-bench}
out=${2:-$scratch/sipp_$calls.pcapng}
if [ -s "$out" ]; then
    echo "$out"
    exit 0
fi
mkdir -p "$(dirname "$out")"
work=$(mktemp -d "${TMPDIR:-/tmp}/sipp-capture.XXXXXX")
uas_port=5070
uac_port=5060

dumpcap_pid=
uas_pid=
cleanup() {
    [ -n "$uas_pid" ] && kill "$uas_pid" 2>/dev/null || true
    [ -n "$dumpcap_pid" ] && kill "$dumpcap_pid" 2>/dev/null || true
    [ -n "$uas_pid" ] && wait "$uas_pid" 2>/dev/null || true
    [ -n "$dumpcap_pid" ] && wait "$dumpcap_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT INT TERM

dumpcap -q -i lo -f "udp port $uas_port or udp port $uac_port" -w "$work/calls.pcapng" 2>"$work/dumpcap.err" &
dumpcap_pid=$!
# dumpcap says where it captures once it has started.
for _ in $(seq 1 100); do
    grep -q "Capturing on" "$work/dumpcap.err" 2>/dev/null && break
    sleep 0.1
done
grep -q "Capturing on" "$work/dumpcap.err" || { cat "$work/dumpcap.err" >&2; exit 1; }

(cd "$work" && exec sipp -sn uas -i 127.0.0.1 -p "$uas_port" -nostdin >/dev/null 2>"$work/uas.err") &
uas_pid=$!
sleep 0.5
(cd "$work" && sipp -sn uac "127.0.0.1:$uas_port" -i 127.0.0.1 -p "$uac_port" -m "$calls" -r 200 -nostdin \
    >/dev/null 2>"$work/uac.err") || { cat "$work/uac.err" >&2; exit 1; }
# Let the last responses reach the capture before it stops.
sleep 1
kill "$uas_pid" 2>/dev/null || true
wait "$uas_pid" 2>/dev/null || true
uas_pid=
kill "$dumpcap_pid"
wait "$dumpcap_pid" 2>/dev/null || true
dumpcap_pid=
chmod 0644 "$work/calls.pcapng"
mv "$work/calls.pcapng" "$out"
echo "$out"
