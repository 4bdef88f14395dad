#!/usr/bin/python3
# Writes samples/igmp/igmp.pcap: a querier asks the LAN for listeners, receivers report
# their groups with IGMPv2 and v3, and one leaves. Fixed values: every run writes the same bytes.
import os
from scapy.all import IP, Ether, IPOption_Router_Alert, wrpcap
from scapy.contrib.igmp import IGMP
from scapy.contrib.igmpv3 import IGMPv3, IGMPv3gr, IGMPv3mr

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'samples', 'igmp', 'igmp.pcap')
T0 = 1704103200.0
packets = []

def add(src, dst, igmp):
    p = Ether(src='02:00:00:00:00:%02x' % (len(packets) + 1), dst='01:00:5e:00:00:01') / IP(
        src=src, dst=dst, ttl=1, options=[IPOption_Router_Alert()]) / igmp
    p.time = T0 + len(packets) * 1.0
    packets.append(p)

add('192.0.2.1', '224.0.0.1', IGMP(type=0x11, mrcode=100, gaddr='0.0.0.0'))
add('192.0.2.10', '239.1.1.1', IGMP(type=0x16, gaddr='239.1.1.1'))
add('192.0.2.11', '224.0.0.22', IGMPv3(type=0x22) / IGMPv3mr(records=[IGMPv3gr(rtype=2, maddr='239.2.2.2')]))
add('192.0.2.1', '239.1.1.1', IGMP(type=0x11, mrcode=10, gaddr='239.1.1.1'))
add('192.0.2.10', '239.1.1.1', IGMP(type=0x16, gaddr='239.1.1.1'))
add('192.0.2.10', '224.0.0.2', IGMP(type=0x17, gaddr='239.1.1.1'))
add('192.0.2.1', '239.1.1.1', IGMP(type=0x11, mrcode=10, gaddr='239.1.1.1'))
wrpcap(OUT, packets)
