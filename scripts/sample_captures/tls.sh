#!/bin/sh
# Writes samples/tls/tls.pcap and samples/tls/keys.log: a small Python HTTPS server (the ssl
# module, below) and openssl's test client talk on loopback while dumpcap records; the client
# writes the TLS key log that lets tshark decrypt the records. The server listens on 127.0.0.2,
# so the client (127.0.0.1) and the server have addresses of their own and the hosts file can
# name them apart. It answers each HTTP/1.0 request with one complete response (a Content-Length
# that matches the body, both in one TLS record; 200 for /index.html, 404 for anything else),
# then closes with close_notify and FIN, so tshark finds where each response ends. The key and
# certificate are made on the spot and thrown away. TLS randomness makes every run's bytes
# differ; the exchange is the same. Needs capture rights on the loopback interface (root, or
# dumpcap's capabilities).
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
cat > "$work/server.py" <<'PY'
import socket, ssl, sys

cert, key, port, count = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
pages = {"/index.html": b"<html>hello over TLS</html>\n"}
ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
ctx.load_cert_chain(cert, key)
with socket.create_server(("127.0.0.2", port)) as listener:
    for _ in range(count):
        raw, _ = listener.accept()
        raw.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        conn = ctx.wrap_socket(raw, server_side=True)
        request = b""
        while b"\r\n\r\n" not in request:
            chunk = conn.recv(4096)
            if not chunk:
                break
            request += chunk
        path = request.split(b" ")[1].decode() if request.count(b" ") >= 2 else "/"
        body = pages.get(path)
        status = "200 OK"
        if body is None:
            status, body = "404 Not Found", b"<html>no such page</html>\n"
        head = "HTTP/1.0 %s\r\nContent-Type: text/html\r\nContent-Length: %d\r\n\r\n" % (status, len(body))
        conn.sendall(head.encode() + body)
        try:
            conn.unwrap().close()
        except (ssl.SSLError, OSError):
            conn.close()
PY
python3 "$work/server.py" "$work/cert.pem" "$work/key.pem" "$port" 2 &
server=$!
dumpcap -q -i lo -f "tcp port $port" -w "$work/tls.pcapng" -P 2>/dev/null &
capture=$!
sleep 2
for page in index.html missing.html; do
    printf 'GET /%s HTTP/1.0\r\nHost: www.example.com\r\n\r\n' "$page" |
        openssl s_client -quiet -connect "127.0.0.2:$port" -servername www.example.com -keylogfile "$work/keys.log" \
        > /dev/null 2>&1 || true
done
wait "$server" 2>/dev/null || true; server=""
sleep 1
kill "$capture"; wait "$capture" 2>/dev/null || true; capture=""
mkdir -p "$out"
editcap -F pcap "$work/tls.pcapng" "$out/tls.pcap"
cp "$work/keys.log" "$out/keys.log"
chmod 644 "$out/tls.pcap" "$out/keys.log"
