#!/usr/bin/python3
# Writes samples/radius/radius.pcap: one user is accepted and accounted, another rejected.
# Fixed authenticators and times: every run writes the same bytes.
import os
from scapy.all import IP, UDP, Ether, wrpcap
from scapy.layers.radius import Radius, RadiusAttribute

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'samples', 'radius', 'radius.pcap')
NAS, SERVER = '192.0.2.10', '192.0.2.20'
T0 = 1704103200.0
packets = []

def attr(t, v):
    return RadiusAttribute(type=t, value=v)

def add(to_server, port, code, rid, attrs):
    src, dst = (NAS, SERVER) if to_server else (SERVER, NAS)
    sport, dport = (40001, port) if to_server else (port, 40001)
    p = Ether(src='02:00:00:00:00:10', dst='02:00:00:00:00:20') / IP(src=src, dst=dst, id=len(packets) + 1) / UDP(
        sport=sport, dport=dport) / Radius(code=code, id=rid, authenticator=bytes([rid]) * 16, attributes=attrs)
    p.time = T0 + len(packets) * 0.2
    packets.append(p)

user = [attr(1, b'alice'), attr(2, b'\x11' * 16), attr(4, bytes([192, 0, 2, 10])), attr(5, b'\x00\x00\x00\x07')]
add(True, 1812, 1, 1, user)
add(False, 1812, 2, 1, [attr(6, b'\x00\x00\x00\x02'), attr(27, b'\x00\x00\x0e\x10')])
acct = [attr(1, b'alice'), attr(44, b'S-0001'), attr(4, bytes([192, 0, 2, 10]))]
add(True, 1813, 4, 2, [attr(40, b'\x00\x00\x00\x01')] + acct)
add(False, 1813, 5, 2, [])
add(True, 1812, 1, 3, [attr(1, b'mallory'), attr(2, b'\x22' * 16), attr(4, bytes([192, 0, 2, 10]))])
add(False, 1812, 3, 3, [attr(18, b'Authentication failed')])
add(True, 1813, 4, 4, [attr(40, b'\x00\x00\x00\x02'), attr(46, b'\x00\x00\x02\x58')] + acct)
add(False, 1813, 5, 4, [])
wrpcap(OUT, packets)
