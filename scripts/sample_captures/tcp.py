#!/usr/bin/python3
# Writes samples/tcp/tcp.pcap: a connection that exchanges a request and a response and
# closes with FIN, one refused with RST, and one reset in the middle of a transfer. Fixed
# addresses, sequence numbers and times, so every run writes the same bytes.
import os
from scapy.all import IP, TCP, Ether, Raw, wrpcap

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'samples', 'tcp', 'tcp.pcap')
CLIENT, SERVER = '192.0.2.10', '198.51.100.20'
T0 = 1704103200.0
packets = []

def seg(src, dst, sport, dport, flags, seq, ack, data=b''):
    p = Ether(src='02:00:00:00:00:10', dst='02:00:00:00:00:01') / IP(src=src, dst=dst, id=len(packets) + 1) / TCP(
        sport=sport, dport=dport, flags=flags, seq=seq, ack=ack if 'A' in flags else 0, window=64240)
    if data:
        p = p / Raw(data)
    p.time = T0 + len(packets) * 0.05
    packets.append(p)

class Conn:
    def __init__(self, cport, sport, cseq, sseq):
        self.c, self.s = [CLIENT, cport, cseq], [SERVER, sport, sseq]

    def send(self, frm, flags, data=b''):
        a, b = (self.c, self.s) if frm == 'c' else (self.s, self.c)
        seg(a[0], b[0], a[1], b[1], flags, a[2], b[2], data)
        a[2] += len(data) + (1 if 'S' in flags or 'F' in flags else 0)

# 1: handshake, request, response, orderly close.
c = Conn(50001, 80, 1000, 5000)
c.send('c', 'S'); c.send('s', 'SA'); c.send('c', 'A')
c.send('c', 'PA', b'GET /status HTTP/1.1\r\nHost: server.example\r\n\r\n')
c.send('s', 'A')
c.send('s', 'PA', b'HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok')
c.send('c', 'A')
c.send('c', 'FA'); c.send('s', 'FA'); c.send('c', 'A')
# 2: nothing listens on the port: the SYN is answered with RST.
r = Conn(50002, 8443, 2000, 0)
r.send('c', 'S'); seg(SERVER, CLIENT, 8443, 50002, 'RA', 0, 2001)
# 3: a transfer the client aborts with RST.
t = Conn(50003, 80, 3000, 7000)
t.send('c', 'S'); t.send('s', 'SA'); t.send('c', 'A')
t.send('c', 'PA', b'GET /large HTTP/1.1\r\nHost: server.example\r\n\r\n')
t.send('s', 'A', b'x' * 512)
t.send('s', 'A', b'x' * 512)
t.send('c', 'R')

wrpcap(OUT, packets)
