#!/usr/bin/python3
# Writes samples/icmp/icmp.pcap: pings with their replies, a port unreachable and a time
# exceeded. Fixed addresses, ids and times, so every run writes the same bytes.
import os
from scapy.all import ICMP, IP, UDP, Ether, Raw, wrpcap

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'samples', 'icmp', 'icmp.pcap')
HOST, GW, SERVER, ROUTER = '192.0.2.10', '192.0.2.1', '198.51.100.20', '203.0.113.1'
T0 = 1704103200.0
packets = []

def add(pkt, dt=0.1):
    pkt = Ether(src='02:00:00:00:00:10', dst='02:00:00:00:00:01') / pkt
    pkt.time = T0 + len(packets) * dt
    packets.append(pkt)

payload = Raw(bytes(range(48)))
for seq in (1, 2, 3):
    add(IP(src=HOST, dst=SERVER, id=100 + seq) / ICMP(type=8, id=0x4d2, seq=seq) / payload)
    add(IP(src=SERVER, dst=HOST, id=900 + seq) / ICMP(type=0, id=0x4d2, seq=seq) / payload)
# A datagram to a closed port comes back as port unreachable, quoting the datagram.
probe = IP(src=HOST, dst=SERVER, id=200) / UDP(sport=40000, dport=33434) / Raw(b'probe')
add(probe)
add(IP(src=SERVER, dst=HOST, id=901) / ICMP(type=3, code=3) / bytes(probe)[:28])
# A probe with TTL 1 expires at the first router.
expiring = IP(src=HOST, dst=SERVER, id=201, ttl=1) / ICMP(type=8, id=0x4d3, seq=1) / payload
add(expiring)
add(IP(src=ROUTER, dst=HOST, id=50) / ICMP(type=11, code=0) / bytes(expiring)[:28])
# The gateway cannot reach a host behind it.
lost = IP(src=HOST, dst='203.0.113.99', id=202) / ICMP(type=8, id=0x4d4, seq=1) / payload
add(lost)
add(IP(src=GW, dst=HOST, id=51) / ICMP(type=3, code=1) / bytes(lost)[:28])

wrpcap(OUT, packets)
