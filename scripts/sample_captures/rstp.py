#!/usr/bin/python3
"""Rapid spanning tree between two bridges: proposal, agreement and a topology change."""
import sys, os
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from flowkit import Clock, stamp, out_path, write
from scapy.all import Dot3, LLC, STP, Raw

ROOT_MAC, BR2_MAC, STP_MAC = "02:00:00:00:0a:01", "02:00:00:00:0b:02", "01:80:c2:00:00:00"
clock = Clock(step=2.0)
pkts = []

# Flags: 0x01 TC, 0x02 proposal, 0x0c port role (3 designated, 2 root), 0x10 learning,
# 0x20 forwarding, 0x40 agreement.
DESIGNATED, ROOT_ROLE = 0x0C, 0x08


def bpdu(src, flags, bridge_mac, bridge_prio, cost, port):
    p = Dot3(src=src, dst=STP_MAC) / LLC(dsap=0x42, ssap=0x42, ctrl=3) / \
        STP(proto=0, version=2, bpdutype=2, bpduflags=flags, rootid=4096, rootmac=ROOT_MAC,
            pathcost=cost, bridgeid=bridge_prio, bridgemac=bridge_mac, portid=port,
            age=0 if src == ROOT_MAC else 1, maxage=20, hellotime=2, fwddelay=15) / Raw(b"\x00")
    return stamp(p, clock)


pkts.append(bpdu(ROOT_MAC, DESIGNATED | 0x02, ROOT_MAC, 4096, 0, 0x8001))
pkts.append(bpdu(BR2_MAC, ROOT_ROLE | 0x40 | 0x20 | 0x10, BR2_MAC, 32768, 20000, 0x8001))
pkts.append(bpdu(ROOT_MAC, DESIGNATED | 0x20 | 0x10, ROOT_MAC, 4096, 0, 0x8001))
pkts.append(bpdu(ROOT_MAC, DESIGNATED | 0x20 | 0x10, ROOT_MAC, 4096, 0, 0x8001))
# A link comes up behind bridge 2: it floods a topology change towards the root.
pkts.append(bpdu(BR2_MAC, ROOT_ROLE | 0x20 | 0x10 | 0x01, BR2_MAC, 32768, 20000, 0x8002))
pkts.append(bpdu(ROOT_MAC, DESIGNATED | 0x20 | 0x10 | 0x01, ROOT_MAC, 4096, 0, 0x8001))
pkts.append(bpdu(ROOT_MAC, DESIGNATED | 0x20 | 0x10, ROOT_MAC, 4096, 0, 0x8001))
write(out_path("rstp.pcap"), pkts)
