#!/usr/bin/python3
# Writes samples/tutorial/tutorial.pcap: a laptop looks a web server up in DNS, fetches a
# page over HTTP and makes a short SIP call through a proxy. Fixed addresses, ports,
# sequence numbers and times, so every run writes the same bytes.
import os
from scapy.all import DNS, DNSQR, DNSRR, IP, TCP, UDP, Ether, Raw, wrpcap

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'samples', 'tutorial', 'tutorial.pcap')
LAPTOP, RESOLVER, WEB, PROXY = '192.0.2.10', '192.0.2.53', '198.51.100.80', '198.51.100.60'
T0 = 1704103200.0
packets = []
clock = [T0]

def add(pkt, dt=0.03):
    clock[0] += dt
    p = Ether(src='02:00:00:00:00:10', dst='02:00:00:00:00:01') / pkt
    p.time = clock[0]
    packets.append(p)

# DNS: the web server's address.
q = DNSQR(qname='www.example.com', qtype='A')
add(IP(src=LAPTOP, dst=RESOLVER, id=1) / UDP(sport=40053, dport=53) / DNS(id=0x2a01, rd=1, qd=q))
add(IP(src=RESOLVER, dst=LAPTOP, id=2) / UDP(sport=53, dport=40053) /
    DNS(id=0x2a01, qr=1, rd=1, ra=1, qd=q, an=DNSRR(rrname='www.example.com', type='A', ttl=300, rdata=WEB)))

# HTTP over one TCP connection.
seq = {'c': 1000, 's': 9000}
def tcp(frm, flags, data=b''):
    src, dst, sp, dp, me, peer = ((LAPTOP, WEB, 50001, 80, 'c', 's') if frm == 'c' else (WEB, LAPTOP, 80, 50001, 's', 'c'))
    p = IP(src=src, dst=dst, id=len(packets) + 1) / TCP(sport=sp, dport=dp, flags=flags, seq=seq[me],
                                                       ack=seq[peer] if 'A' in flags else 0, window=64240)
    add(p / Raw(data) if data else p)
    seq[me] += len(data) + (1 if ('S' in flags or 'F' in flags) else 0)

page = b'<html><body>Hello</body></html>'
tcp('c', 'S'); tcp('s', 'SA'); tcp('c', 'A')
tcp('c', 'PA', b'GET /index.html HTTP/1.1\r\nHost: www.example.com\r\nUser-Agent: tutorial\r\n\r\n')
tcp('s', 'PA', b'HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: %d\r\n\r\n' % len(page) + page)
tcp('c', 'PA', b'GET /missing.png HTTP/1.1\r\nHost: www.example.com\r\nUser-Agent: tutorial\r\n\r\n')
tcp('s', 'PA', b'HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n')
tcp('c', 'FA'); tcp('s', 'FA'); tcp('c', 'A')

# A short SIP call through the proxy.
def sip(src, dst, start, headers):
    text = '\r\n'.join([start] + headers + ['Content-Length: 0', '', ''])
    add(IP(src=src, dst=dst, id=len(packets) + 1) / UDP(sport=5060, dport=5060) / Raw(text.encode()), dt=0.2)

common = ['From: <sip:laptop@example.com>;tag=t1', 'To: <sip:desk@example.com>', 'Call-ID: tutorial-call-1@192.0.2.10']
answered = ['From: <sip:laptop@example.com>;tag=t1', 'To: <sip:desk@example.com>;tag=d9', 'Call-ID: tutorial-call-1@192.0.2.10']
via = f'Via: SIP/2.0/UDP {LAPTOP}:5060;branch=z9hG4bKtut1'
sip(LAPTOP, PROXY, 'INVITE sip:desk@example.com SIP/2.0', [via] + common + ['CSeq: 1 INVITE', 'Max-Forwards: 70'])
sip(PROXY, LAPTOP, 'SIP/2.0 180 Ringing', [via] + answered + ['CSeq: 1 INVITE'])
sip(PROXY, LAPTOP, 'SIP/2.0 200 OK', [via] + answered + ['CSeq: 1 INVITE'])
sip(LAPTOP, PROXY, 'ACK sip:desk@example.com SIP/2.0', [f'Via: SIP/2.0/UDP {LAPTOP}:5060;branch=z9hG4bKtut2'] + answered + ['CSeq: 1 ACK'])
clock[0] += 3
sip(LAPTOP, PROXY, 'BYE sip:desk@example.com SIP/2.0', [f'Via: SIP/2.0/UDP {LAPTOP}:5060;branch=z9hG4bKtut3'] + answered + ['CSeq: 2 BYE'])
sip(PROXY, LAPTOP, 'SIP/2.0 200 OK', [f'Via: SIP/2.0/UDP {LAPTOP}:5060;branch=z9hG4bKtut3'] + answered + ['CSeq: 2 BYE'])

wrpcap(OUT, packets)
