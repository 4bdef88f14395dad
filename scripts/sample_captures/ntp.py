#!/usr/bin/python3
# Writes samples/ntp/ntp.pcap: a client resolves its time server and polls it twice.
# Fixed timestamps and ids: every run writes the same bytes.
import os
from scapy.all import DNS, DNSQR, DNSRR, IP, UDP, Ether, wrpcap
from scapy.layers.ntp import NTPHeader

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'samples', 'ntp', 'ntp.pcap')
CLIENT, RESOLVER, SERVER = '192.0.2.10', '192.0.2.53', '203.0.113.123'
T0 = 1704103200.0
packets = []

def add(src, dst, sport, dport, payload, at):
    p = Ether(src='02:00:00:00:00:10', dst='02:00:00:00:00:01') / IP(src=src, dst=dst, id=len(packets) + 1) / UDP(
        sport=sport, dport=dport) / payload
    p.time = T0 + at
    packets.append(p)

q = DNSQR(qname='time.example.net', qtype='A')
add(CLIENT, RESOLVER, 41000, 53, DNS(id=0x0101, rd=1, qd=q), 0.0)
add(RESOLVER, CLIENT, 53, 41000, DNS(id=0x0101, qr=1, rd=1, ra=1, qd=q, an=DNSRR(rrname='time.example.net', rdata=SERVER, ttl=600)), 0.02)
for i, at in enumerate((0.1, 64.1)):
    sent = T0 + at + 2208988800
    add(CLIENT, SERVER, 123, 123, NTPHeader(leap=0, version=4, mode=3, stratum=0, poll=6, ref=0, orig=0, recv=0, sent=sent), at)
    add(SERVER, CLIENT, 123, 123, NTPHeader(leap=0, version=4, mode=4, stratum=2, poll=6, ref_id='192.0.2.200',
                                              ref=sent - 30, orig=sent, recv=sent + 0.011, sent=sent + 0.0112), at + 0.023)
wrpcap(OUT, packets)
