#!/usr/bin/python3
# Writes samples/bgp/bgp.pcap: an eBGP session (OPEN, KEEPALIVE, UPDATEs announcing and
# withdrawing prefixes, NOTIFICATION) and a router's BMP feed to its monitoring station
# (initiation and a peer-up message, written field by field). Fixed values: every run
# writes the same bytes.
import os
import struct
from scapy.all import IP, TCP, Ether, Raw, wrpcap
from scapy.contrib.bgp import (BGPHeader, BGPOpen, BGPKeepAlive, BGPUpdate, BGPNotification, BGPNLRI_IPv4,
                               BGPPathAttr, BGPPAOrigin, BGPPAASPath, BGPPANextHop)

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'samples', 'bgp', 'bgp.pcap')
R1, R2, STATION = '192.0.2.1', '192.0.2.2', '192.0.2.100'
T0 = 1704103200.0
packets = []
clock = [T0]

class Conn:
    def __init__(self, a, ap, b, bp, aseq, bseq):
        self.ends = {'a': [a, ap, aseq], 'b': [b, bp, bseq]}
        self.send('a', 'S'); self.send('b', 'SA'); self.send('a', 'A')

    def send(self, frm, flags, data=b''):
        me, peer = self.ends[frm], self.ends['b' if frm == 'a' else 'a']
        p = Ether(src='02:00:00:00:00:01', dst='02:00:00:00:00:02') / IP(src=me[0], dst=peer[0], id=len(packets) + 1) / TCP(
            sport=me[1], dport=peer[1], flags=flags, seq=me[2], ack=peer[2] if 'A' in flags else 0, window=16384)
        if data:
            p = p / Raw(data)
        clock[0] += 0.05
        p.time = clock[0]
        packets.append(p)
        me[2] += len(data) + (1 if ('S' in flags or 'F' in flags) else 0)

bgp = Conn(R1, 40179, R2, 179, 100, 900)
bgp.send('a', 'PA', bytes(BGPHeader(type=1) / BGPOpen(my_as=64500, hold_time=90, bgp_id=R1)))
bgp.send('b', 'PA', bytes(BGPHeader(type=1) / BGPOpen(my_as=64501, hold_time=90, bgp_id=R2)))
bgp.send('a', 'PA', bytes(BGPHeader(type=4) / BGPKeepAlive()))
bgp.send('b', 'PA', bytes(BGPHeader(type=4) / BGPKeepAlive()))
attrs = [BGPPathAttr(type_flags=0x40, type_code=1, attribute=BGPPAOrigin(origin=0)),
         BGPPathAttr(type_flags=0x40, type_code=2, attribute=BGPPAASPath(segments=[BGPPAASPath.ASPathSegment(segment_type=2, segment_value=[64501])])),
         BGPPathAttr(type_flags=0x40, type_code=3, attribute=BGPPANextHop(next_hop=R2))]
bgp.send('b', 'PA', bytes(BGPHeader(type=2) / BGPUpdate(path_attr=attrs, nlri=[BGPNLRI_IPv4(prefix='198.51.100.0/24'), BGPNLRI_IPv4(prefix='203.0.113.0/24')])))
bgp.send('a', 'A')
bgp.send('b', 'PA', bytes(BGPHeader(type=2) / BGPUpdate(withdrawn_routes=[BGPNLRI_IPv4(prefix='203.0.113.0/24')])))
bgp.send('a', 'PA', bytes(BGPHeader(type=3) / BGPNotification(error_code=6, error_subcode=2)))
bgp.send('a', 'FA'); bgp.send('b', 'FA'); bgp.send('a', 'A')

# BMP: common header (version 3, length, type), then the message.
def bmp(msg_type, body):
    return struct.pack('!BIB', 3, 6 + len(body), msg_type) + body

def tlv(t, text):
    return struct.pack('!HH', t, len(text)) + text

# Per-peer header: type, flags, distinguisher, peer address, peer AS, peer BGP ID, timestamp.
peer_header = struct.pack('!BB8s16sI4sII', 0, 0, b'\0' * 8, b'\0' * 12 + bytes([192, 0, 2, 2]), 64501,
                          bytes([192, 0, 2, 2]), int(T0), 0)
open_r1 = bytes(BGPHeader(type=1) / BGPOpen(my_as=64500, hold_time=90, bgp_id=R1))
open_r2 = bytes(BGPHeader(type=1) / BGPOpen(my_as=64501, hold_time=90, bgp_id=R2))
peer_up = peer_header + b'\0' * 12 + bytes([192, 0, 2, 1]) + struct.pack('!HH', 40179, 179) + open_r1 + open_r2
mon = Conn(R1, 41000, STATION, 11019, 5000, 7000)
mon.send('a', 'PA', bmp(4, tlv(1, b'R1 edge router') + tlv(2, b'r1')))
mon.send('a', 'PA', bmp(3, peer_up))
mon.send('b', 'A')
wrpcap(OUT, packets)
