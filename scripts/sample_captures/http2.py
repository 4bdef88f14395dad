#!/usr/bin/python3
# Writes samples/http2/http2.pcap: a client resolves a server and speaks HTTP/2 to it
# without TLS (h2c with prior knowledge, port 8080): the connection preface and SETTINGS,
# three requests on streams 1, 3 and 5 (header blocks HPACK-encoded by hand), DATA,
# WINDOW_UPDATE, and a GOAWAY. Fixed values: every run writes the same bytes.
import os
import struct
from scapy.all import DNS, DNSQR, DNSRR, IP, TCP, UDP, Ether, Raw, wrpcap

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'samples', 'http2', 'http2.pcap')
CLIENT, RESOLVER, SERVER = '192.0.2.10', '192.0.2.53', '203.0.113.80'
T0 = 1704103200.0
packets = []
clock = [T0]

def add(p, dt=0.02):
    clock[0] += dt
    p = Ether(src='02:00:00:00:00:10', dst='02:00:00:00:00:01') / p
    p.time = clock[0]
    packets.append(p)

q = DNSQR(qname='api.example.com', qtype='A')
add(IP(src=CLIENT, dst=RESOLVER) / UDP(sport=43000, dport=53) / DNS(id=0x2201, rd=1, qd=q))
add(IP(src=RESOLVER, dst=CLIENT) / UDP(sport=53, dport=43000) / DNS(id=0x2201, qr=1, rd=1, ra=1, qd=q,
                                                                   an=DNSRR(rrname='api.example.com', rdata=SERVER, ttl=60)))
ends = {'c': [CLIENT, 52080, 100], 's': [SERVER, 8080, 7000]}
def tcp(frm, flags, data=b''):
    me, peer = ends[frm], ends['s' if frm == 'c' else 'c']
    p = IP(src=me[0], dst=peer[0]) / TCP(sport=me[1], dport=peer[1], flags=flags, seq=me[2], ack=peer[2] if 'A' in flags else 0, window=65535)
    add(p / Raw(data) if data else p)
    me[2] += len(data) + (1 if ('S' in flags or 'F' in flags) else 0)

def frame(kind, flags, stream, payload=b''):
    return len(payload).to_bytes(3, 'big') + struct.pack('!BBI', kind, flags, stream) + payload

def literal(index, value):
    """A literal header field without indexing, its name taken from static-table entry
    `index` (a 4-bit prefix integer: 15 and above continue in a second byte)."""
    name = bytes([index]) if index < 15 else bytes([0x0f, index - 15])
    return name + bytes([len(value)]) + value.encode()

def request(path):
    return b'\x82\x86' + literal(0x04, path) + literal(0x01, 'api.example.com')

DATA, HEADERS, SETTINGS, GOAWAY, WINDOW_UPDATE = 0, 1, 4, 7, 8
END_STREAM, END_HEADERS, ACK = 0x1, 0x4, 0x1
tcp('c', 'S'); tcp('s', 'SA'); tcp('c', 'A')
tcp('c', 'PA', b'PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n' + frame(SETTINGS, 0, 0, struct.pack('!HI', 3, 100) + struct.pack('!HI', 4, 65535)))
tcp('s', 'PA', frame(SETTINGS, 0, 0, struct.pack('!HI', 3, 128)) + frame(SETTINGS, ACK, 0))
tcp('c', 'PA', frame(SETTINGS, ACK, 0) + frame(HEADERS, END_STREAM | END_HEADERS, 1, request('/items')))
tcp('c', 'PA', frame(HEADERS, END_STREAM | END_HEADERS, 3, request('/items/7')))
body = b'[{"id":7,"name":"lamp"}]'
tcp('s', 'PA', frame(HEADERS, END_HEADERS, 1, b'\x88' + literal(31, 'application/json')) + frame(DATA, END_STREAM, 1, body))
tcp('s', 'PA', frame(HEADERS, END_STREAM | END_HEADERS, 3, b'\x8d'))
tcp('c', 'PA', frame(WINDOW_UPDATE, 0, 0, struct.pack('!I', 65535)))
tcp('c', 'PA', frame(HEADERS, END_HEADERS, 5, b'\x83\x86' + literal(0x04, '/items') + literal(0x01, 'api.example.com')) +
    frame(DATA, END_STREAM, 5, b'{"name":"desk"}'))
tcp('s', 'PA', frame(HEADERS, END_STREAM | END_HEADERS, 5, b'\x89'))
tcp('s', 'PA', frame(GOAWAY, 0, 0, struct.pack('!II', 5, 0)))
tcp('c', 'FA'); tcp('s', 'FA'); tcp('c', 'A')
wrpcap(OUT, packets)
