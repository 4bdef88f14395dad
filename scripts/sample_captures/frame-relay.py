#!/usr/bin/python3
"""A router's Frame Relay access link: LMI status enquiries and full status reports
(Q.933 Annex A on DLCI 0) listing two PVCs, and routed IPv4 traffic on DLCIs 100
and 200, one PVC reporting congestion (FECN/BECN)."""
import struct
import sys, os
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from flowkit import Clock, stamp, out_path, write
from scapy.all import Raw, IP, ICMP, UDP

clock = Clock(step=0.01)
pkts = []


def address(dlci, cr=0, fecn=0, becn=0):
    return bytes([((dlci >> 4) & 0x3F) << 2 | cr << 1, (dlci & 0x0F) << 4 | fecn << 3 | becn << 2 | 1])


def frame(payload, gap=None):
    pkts.append(stamp(Raw(payload), clock, gap))


def lmi(msg_type, report_type, send_seq, recv_seq, pvcs=()):
    body = bytes([0x08, 0x00, msg_type])                      # Q.933, dummy call reference, message type
    body += bytes([0x51, 1, report_type])                      # report type: 0 full status, 1 link integrity
    body += bytes([0x53, 2, send_seq, recv_seq])              # link integrity verification
    for dlci, active in pvcs:
        body += bytes([0x57, 3, (dlci >> 4) & 0x3F, ((dlci & 0x0F) << 3) | 0x80, 0x80 | (0x02 if active else 0)])
    return address(0) + b"\x03" + body


def ip_frame(dlci, pkt, fecn=0, becn=0):
    return address(dlci, fecn=fecn, becn=becn) + b"\x03\xcc" + bytes(pkt)


for i in range(3):
    report = 0 if i == 2 else 1
    frame(lmi(0x75, report, i + 1, i), gap=10.0 if i else None)      # STATUS ENQUIRY from the router
    pvcs = [(100, True), (200, True)] if report == 0 else []
    frame(lmi(0x7D, report, i + 1, i + 1, pvcs))                      # STATUS from the switch
R1, R2, R3 = "192.0.2.180", "198.51.100.180", "203.0.113.180"
for n in range(1, 3):
    frame(ip_frame(100, IP(src=R1, dst=R2, id=n) / ICMP(type=8, id=3, seq=n) / b"fr-ping"), gap=1.0)
    frame(ip_frame(100, IP(src=R2, dst=R1, id=100 + n) / ICMP(type=0, id=3, seq=n) / b"fr-ping"))
frame(ip_frame(200, IP(src=R1, dst=R3, id=9) / UDP(sport=520, dport=520) / (b"\x02\x02\x00\x00" + b"\x00" * 20)),
      gap=1.0)
frame(ip_frame(200, IP(src=R3, dst=R1, id=10) / UDP(sport=520, dport=520) / (b"\x02\x02\x00\x00" + b"\x00" * 20),
               fecn=1, becn=1))
write(out_path("frame-relay.pcap"), pkts, linktype=107)
