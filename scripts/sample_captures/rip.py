#!/usr/bin/python3
# Writes samples/rip/rip.pcap: RIPv2 and RIPng requests and responses between two routers.
# Fixed values: every run writes the same bytes.
import os
from scapy.all import IP, UDP, Ether, IPv6, wrpcap
from scapy.layers.rip import RIP, RIPEntry
from scapy.contrib.ripng import RIPng, RIPngEntry

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'samples', 'rip', 'rip.pcap')
T0 = 1704103200.0
packets = []

def add(p, at):
    p.time = T0 + at
    packets.append(p)

eth = lambda n: Ether(src='02:00:00:00:00:0%d' % n, dst='01:00:5e:00:00:09')
eth6 = lambda n: Ether(src='02:00:00:00:00:0%d' % n, dst='33:33:00:00:00:09')
add(eth(1) / IP(src='192.0.2.1', dst='224.0.0.9', ttl=1) / UDP(sport=520, dport=520) / RIP(cmd=1, version=2) / RIPEntry(AF=0, metric=16), 0)
add(eth(2) / IP(src='192.0.2.2', dst='224.0.0.9', ttl=1) / UDP(sport=520, dport=520) / RIP(cmd=2, version=2) /
    RIPEntry(addr='198.51.100.0', mask='255.255.255.0', metric=1) / RIPEntry(addr='203.0.113.0', mask='255.255.255.0', metric=2), 0.1)
add(eth(1) / IP(src='192.0.2.1', dst='224.0.0.9', ttl=1) / UDP(sport=520, dport=520) / RIP(cmd=2, version=2) /
    RIPEntry(addr='192.0.2.0', mask='255.255.255.0', metric=1), 30)
add(eth(2) / IP(src='192.0.2.2', dst='224.0.0.9', ttl=1) / UDP(sport=520, dport=520) / RIP(cmd=2, version=2) /
    RIPEntry(addr='203.0.113.0', mask='255.255.255.0', metric=16), 35)
add(eth6(1) / IPv6(src='fe80::1', dst='ff02::9', hlim=255) / UDP(sport=521, dport=521) / RIPng(cmd=1) / RIPngEntry(prefix_or_nh='::', metric=16), 40)
add(eth6(2) / IPv6(src='fe80::2', dst='ff02::9', hlim=255) / UDP(sport=521, dport=521) / RIPng(cmd=2) /
    RIPngEntry(prefix_or_nh='2001:db8:2::', prefixlen=64, metric=1), 40.1)
wrpcap(OUT, packets)
