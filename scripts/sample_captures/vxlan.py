#!/usr/bin/python3
"""Two VXLAN tunnel endpoints carrying two tenant networks: on VNI 5001 a VM resolves its
neighbour with ARP and pings it; on VNI 5002 another VM asks its DNS server."""
import sys, os
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from flowkit import Clock, l3, stamp, out_path, write
from scapy.all import Ether, ARP, IP, ICMP, UDP, DNS, DNSQR, DNSRR
from scapy.layers.vxlan import VXLAN

VTEP1, VTEP2 = "192.0.2.160", "198.51.100.160"
VM_A, VM_B = ("203.0.113.11", "02:00:00:01:00:0b"), ("203.0.113.12", "02:00:00:01:00:0c")
VM_C, DNS_VM = ("203.0.113.21", "02:00:00:02:00:15"), ("203.0.113.53", "02:00:00:02:00:35")
clock = Clock(step=0.003)
pkts = []


def tunnel(src_vtep, dst_vtep, vni, inner, sport, gap=None):
    p = l3(src_vtep, dst_vtep) / UDP(sport=sport, dport=4789) / VXLAN(flags=0x08, vni=vni) / inner
    pkts.append(stamp(p, clock, gap))


tunnel(VTEP1, VTEP2, 5001, Ether(src=VM_A[1], dst="ff:ff:ff:ff:ff:ff") /
       ARP(op=1, hwsrc=VM_A[1], psrc=VM_A[0], pdst=VM_B[0]), 49001)
tunnel(VTEP2, VTEP1, 5001, Ether(src=VM_B[1], dst=VM_A[1]) /
       ARP(op=2, hwsrc=VM_B[1], psrc=VM_B[0], hwdst=VM_A[1], pdst=VM_A[0]), 49002)
for i in range(1, 3):
    tunnel(VTEP1, VTEP2, 5001, Ether(src=VM_A[1], dst=VM_B[1]) / IP(src=VM_A[0], dst=VM_B[0], id=i) /
           ICMP(type=8, id=7, seq=i) / b"vxlan-ping", 49003, gap=0.5)
    tunnel(VTEP2, VTEP1, 5001, Ether(src=VM_B[1], dst=VM_A[1]) / IP(src=VM_B[0], dst=VM_A[0], id=100 + i) /
           ICMP(type=0, id=7, seq=i) / b"vxlan-ping", 49004)
tunnel(VTEP1, VTEP2, 5002, Ether(src=VM_C[1], dst=DNS_VM[1]) / IP(src=VM_C[0], dst=DNS_VM[0], id=1) /
       UDP(sport=53001, dport=53) / DNS(id=0x5002, rd=1, qd=DNSQR(qname="db.tenant2.example")), 49005, gap=1.0)
tunnel(VTEP2, VTEP1, 5002, Ether(src=DNS_VM[1], dst=VM_C[1]) / IP(src=DNS_VM[0], dst=VM_C[0], id=2) /
       UDP(sport=53, dport=53001) / DNS(id=0x5002, qr=1, rd=1, ra=1, qd=DNSQR(qname="db.tenant2.example"),
                                         an=DNSRR(rrname="db.tenant2.example", ttl=60, rdata="203.0.113.40")), 49006)
write(out_path("vxlan.pcap"), pkts)
