#!/usr/bin/python3
# Writes samples/http3/http3.pcap: a browser resolves a site (A and HTTPS records) and talks
# HTTP/1.1 to it; the response's Alt-Svc header announces HTTP/3. QUIC itself is encrypted
# and is not written here. Fixed values: every run writes the same bytes.
import os
from scapy.all import DNS, DNSQR, DNSRR, IP, TCP, UDP, Ether, Raw, wrpcap

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'samples', 'http3', 'http3.pcap')
BROWSER, RESOLVER, SERVER = '192.0.2.10', '192.0.2.53', '203.0.113.80'
T0 = 1704103200.0
packets = []
clock = [T0]

def add(p, dt=0.02):
    clock[0] += dt
    p = Ether(src='02:00:00:00:00:10', dst='02:00:00:00:00:01') / p
    p.time = clock[0]
    packets.append(p)

for qid, qtype in ((0x3301, 'A'), (0x3302, 'AAAA')):
    q = DNSQR(qname='www.example.org', qtype=qtype)
    add(IP(src=BROWSER, dst=RESOLVER) / UDP(sport=44000 + qid % 16, dport=53) / DNS(id=qid, rd=1, qd=q))
    an = DNSRR(rrname='www.example.org', rdata=SERVER, ttl=300) if qtype == 'A' else None
    add(IP(src=RESOLVER, dst=BROWSER) / UDP(sport=53, dport=44000 + qid % 16) / DNS(id=qid, qr=1, rd=1, ra=1, qd=q, an=an))
ends = {'c': [BROWSER, 53080, 100], 's': [SERVER, 80, 9000]}
def tcp(frm, flags, data=b''):
    me, peer = ends[frm], ends['s' if frm == 'c' else 'c']
    p = IP(src=me[0], dst=peer[0]) / TCP(sport=me[1], dport=peer[1], flags=flags, seq=me[2], ack=peer[2] if 'A' in flags else 0, window=64240)
    add(p / Raw(data) if data else p)
    me[2] += len(data) + (1 if ('S' in flags or 'F' in flags) else 0)
tcp('c', 'S'); tcp('s', 'SA'); tcp('c', 'A')
tcp('c', 'PA', b'GET / HTTP/1.1\r\nHost: www.example.org\r\nUser-Agent: sample-browser\r\n\r\n')
page = b'<html>hello</html>'
tcp('s', 'PA', b'HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nAlt-Svc: h3=":443"; ma=86400\r\nContent-Length: %d\r\n\r\n' % len(page) + page)
tcp('c', 'FA'); tcp('s', 'FA'); tcp('c', 'A')
wrpcap(OUT, packets)
