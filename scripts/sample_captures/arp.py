#!/usr/bin/python3
# Writes samples/arp/arp.pcap: hosts resolve each other, one announces itself, and a request
# for an absent host goes unanswered. Fixed addresses and times: every run writes the same bytes.
import os
from scapy.all import ARP, Ether, wrpcap

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'samples', 'arp', 'arp.pcap')
GW, A, B, BCAST = '02:00:00:00:00:01', '02:00:00:00:00:10', '02:00:00:00:00:11', 'ff:ff:ff:ff:ff:ff'
IP = {GW: '192.0.2.1', A: '192.0.2.10', B: '192.0.2.11'}
T0 = 1704103200.0
packets = []

def arp(src, dst, op, hwdst, pdst, psrc=None):
    p = Ether(src=src, dst=dst) / ARP(op=op, hwsrc=src, psrc=psrc or IP[src], hwdst=hwdst, pdst=pdst)
    p.time = T0 + len(packets) * 0.5
    packets.append(p)

arp(A, BCAST, 1, '00:00:00:00:00:00', IP[GW])
arp(GW, A, 2, A, IP[A])
arp(B, BCAST, 1, '00:00:00:00:00:00', IP[A])
arp(A, B, 2, B, IP[B])
arp(B, BCAST, 1, '00:00:00:00:00:00', IP[B])  # gratuitous: B announces its own address
arp(A, BCAST, 1, '00:00:00:00:00:00', '192.0.2.99')
arp(A, BCAST, 1, '00:00:00:00:00:00', '192.0.2.99')
wrpcap(OUT, packets)
