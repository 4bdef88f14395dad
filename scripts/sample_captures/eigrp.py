#!/usr/bin/python3
# Writes samples/eigrp/eigrp.pcap: two EIGRP routers discover each other, exchange updates
# with acknowledgements, and query and reply when a route goes away. Fixed values: every
# run writes the same bytes.
import os
from scapy.all import IP, Ether, wrpcap
from scapy.contrib.eigrp import EIGRP, EIGRPParam, EIGRPSwVer, EIGRPIntRoute

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'samples', 'eigrp', 'eigrp.pcap')
R1, R2 = '192.0.2.1', '192.0.2.2'
T0 = 1704103200.0
packets = []

def add(src, dst, opcode, seq=0, ack=0, tlvs=(), flags=0):
    p = Ether(src='02:00:00:00:00:0%s' % src[-1], dst='01:00:5e:00:00:0a') / IP(src=src, dst=dst, ttl=2, tos=0xc0, id=len(packets) + 1) / EIGRP(
        opcode=opcode, asn=100, seq=seq, ack=ack, flags=flags, tlvlist=list(tlvs))
    p.time = T0 + len(packets) * 0.3
    packets.append(p)

route = lambda dst, delay: EIGRPIntRoute(dst=dst, prefixlen=24, nexthop='0.0.0.0', delay=delay, bandwidth=256, mtu=1500)
hello = [EIGRPParam(k1=1, k3=1, holdtime=15), EIGRPSwVer()]
add(R1, '224.0.0.10', 5, tlvs=hello)
add(R2, '224.0.0.10', 5, tlvs=hello)
add(R1, R2, 1, seq=1, flags=1)
add(R2, R1, 1, seq=1, ack=1, flags=1)
add(R1, R2, 5, ack=1)
add(R1, R2, 1, seq=2, tlvs=[route('198.51.100.0', 2560)])
add(R2, R1, 5, ack=2)
add(R2, '224.0.0.10', 3, seq=2, tlvs=[route('203.0.113.0', 0xffffffff)])
add(R1, R2, 4, seq=3, ack=2, tlvs=[route('203.0.113.0', 0xffffffff)])
add(R2, R1, 5, ack=3)
wrpcap(OUT, packets)
