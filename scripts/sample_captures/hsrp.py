#!/usr/bin/python3
"""Two HSRPv1 routers electing the active gateway of group 1, then a failover."""
import sys, os
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from flowkit import Clock, l3, stamp, out_path, write
from scapy.all import UDP, IP
from scapy.layers.hsrp import HSRP

R1, R2, VIP, GROUP = "192.0.2.2", "192.0.2.3", "192.0.2.1", "224.0.0.2"
clock = Clock(step=1.0)
pkts = []


def hsrp(src, opcode, state, prio):
    p = l3(src, GROUP)
    p[IP].ttl = 1
    return stamp(p / UDP(sport=1985, dport=1985) /
                 HSRP(opcode=opcode, state=state, hellotime=3, holdtime=10, priority=prio, group=1,
                      auth=b"cisco\x00\x00\x00", virtualIP=VIP), clock)


# opcode 0 hello, 1 coup, 2 resign; state 1 learn, 2 listen, 4 speak, 8 standby, 16 active
pkts.append(hsrp(R1, 0, 4, 110))
pkts.append(hsrp(R2, 0, 4, 100))
pkts.append(hsrp(R1, 0, 8, 110))
pkts.append(hsrp(R1, 0, 16, 110))
pkts.append(hsrp(R2, 0, 8, 100))
pkts.append(hsrp(R1, 0, 16, 110))
pkts.append(hsrp(R2, 0, 8, 100))
# R1 leaves: it resigns, R2 takes over, R1 returns with a higher priority and preempts.
pkts.append(hsrp(R1, 2, 16, 110))
pkts.append(hsrp(R2, 0, 16, 100))
pkts.append(hsrp(R1, 1, 4, 110))
pkts.append(hsrp(R1, 0, 16, 110))
pkts.append(hsrp(R2, 0, 8, 100))
write(out_path("hsrp.pcap"), pkts)
