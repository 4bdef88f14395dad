#!/usr/bin/python3
"""VRRPv3 master election for virtual router 10 (IPv4), and a master change."""
import sys, os
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from flowkit import Clock, l3, stamp, out_path, write
from scapy.all import Ether, IP
from scapy.layers.vrrp import VRRPv3

R1, R2, VIP, GROUP = "192.0.2.2", "192.0.2.3", "192.0.2.1", "224.0.0.18"
clock = Clock(step=1.0)
pkts = []


def adv(src, prio):
    p = l3(src, GROUP)
    p[IP].ttl = 255
    p = p / VRRPv3(vrid=10, priority=prio, adv=100, ipcount=1, addrlist=[VIP])
    p[Ether].src = "00:00:5e:00:01:0a"
    return stamp(p, clock)


for _ in range(3):
    pkts.append(adv(R1, 200))
# The master gives up (priority 0), the backup takes over, then the master returns.
pkts.append(adv(R1, 0))
for _ in range(2):
    pkts.append(adv(R2, 100))
for _ in range(2):
    pkts.append(adv(R1, 200))
write(out_path("vrrp.pcap"), pkts)
