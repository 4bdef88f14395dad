#!/usr/bin/python3
# Writes samples/websocket/websocket.pcap: a browser upgrades an HTTP connection to
# WebSocket, exchanges text messages and a ping/pong, and closes. Frames are written by
# hand (client frames masked). Fixed values: every run writes the same bytes.
import os
import struct
from scapy.all import IP, TCP, Ether, Raw, wrpcap

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'samples', 'websocket', 'websocket.pcap')
BROWSER, SERVER = '192.0.2.10', '203.0.113.80'
T0 = 1704103200.0
packets = []
clock = [T0]
ends = {'c': [BROWSER, 51000, 1000], 's': [SERVER, 80, 8000]}

def send(frm, flags, data=b''):
    me, peer = ends[frm], ends['s' if frm == 'c' else 'c']
    p = Ether(src='02:00:00:00:00:10', dst='02:00:00:00:00:01') / IP(src=me[0], dst=peer[0], id=len(packets) + 1) / TCP(
        sport=me[1], dport=peer[1], flags=flags, seq=me[2], ack=peer[2] if 'A' in flags else 0, window=64240)
    if data:
        p = p / Raw(data)
    clock[0] += 0.05
    p.time = clock[0]
    packets.append(p)
    me[2] += len(data) + (1 if ('S' in flags or 'F' in flags) else 0)

def frame(opcode, payload, mask=None):
    head = bytes([0x80 | opcode, (0x80 if mask else 0) | len(payload)])
    if not mask:
        return head + payload
    return head + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(payload))

MASK = bytes.fromhex('1a2b3c4d')
send('c', 'S'); send('s', 'SA'); send('c', 'A')
send('c', 'PA', b'GET /chat HTTP/1.1\r\nHost: chat.example.com\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n'
                b'Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n')
send('s', 'PA', b'HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n'
                b'Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n')
send('c', 'PA', frame(1, b'{"join":"general"}', MASK))
send('s', 'PA', frame(1, b'{"welcome":"general","users":3}'))
send('c', 'PA', frame(1, b'{"say":"hello"}', MASK))
send('s', 'PA', frame(9, b'hb'))
send('c', 'PA', frame(10, b'hb', MASK))
send('c', 'PA', frame(8, struct.pack('!H', 1000) + b'bye', MASK))
send('s', 'PA', frame(8, struct.pack('!H', 1000)))
send('s', 'FA'); send('c', 'FA'); send('s', 'A')
wrpcap(OUT, packets)
