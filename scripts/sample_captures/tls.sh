#!/bin/sh
# Writes samples/tls/tls.pcap and samples/tls/keys.log: openssl's test web server and client
# talk HTTPS on loopback while dumpcap records; the client writes the TLS key log that lets
# tshark decrypt the records. The server listens on 127.0.0.2, so the client (127.0.0.1) and
# the server have addresses of their own and the hosts file can name them apart. The key and certificate are made on the spot and thrown away.
# TLS randomness makes every run's bytes differ; the exchange is the same. Needs capture
# rights on the loopback interface (root, or dumpcap's capabilities).
set -eu

here=$(cd "$(dirname "$0")" && pwd)
out="$here/../../samples/tls"
port=${TLS_SAMPLE_PORT:-44330}
work=$(mktemp -d)
server=""; capture=""
cleanup() {
    [ -n "$server" ] && kill "$server" 2>/dev/null || true
    [ -n "$capture" ] && kill "$capture" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT INT TERM

openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 -subj "/CN=www.example.com" \
    -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null
mkdir -p "$work/www"
printf '<html>hello over TLS</html>\n' > "$work/www/index.html"
(cd "$work/www" && exec openssl s_server -quiet -accept "127.0.0.2:$port" -cert "$work/cert.pem" -key "$work/key.pem" -WWW) &
server=$!
dumpcap -q -i lo -f "tcp port $port" -w "$work/tls.pcapng" -P 2>/dev/null &
capture=$!
sleep 2
for page in index.html missing.html; do
    printf 'GET /%s HTTP/1.0\r\nHost: www.example.com\r\n\r\n' "$page" |
        openssl s_client -quiet -connect "127.0.0.2:$port" -servername www.example.com -keylogfile "$work/keys.log" \
        > /dev/null 2>&1 || true
done
sleep 1
kill "$capture"; wait "$capture" 2>/dev/null || true; capture=""
mkdir -p "$out"
editcap -F pcap "$work/tls.pcapng" "$out/tls.pcap"
cp "$work/keys.log" "$out/keys.log"
chmod 644 "$out/tls.pcap" "$out/keys.log"
