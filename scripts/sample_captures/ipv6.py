#!/usr/bin/python3
# Writes samples/ipv6/ipv6.pcap: a host joins an IPv6 LAN (router solicitation and
# advertisement, duplicate address detection, neighbour solicitation and advertisement,
# MLDv2 report), then looks up a name over IPv6 and opens an SSH connection. Fixed values:
# every run writes the same bytes.
import os
from scapy.all import (DNS, DNSQR, DNSRR, IPv6, TCP, UDP, Ether, Raw, ICMPv6ND_RS, ICMPv6ND_RA, ICMPv6ND_NS, ICMPv6ND_NA,
                       ICMPv6NDOptPrefixInfo, ICMPv6NDOptSrcLLAddr, ICMPv6NDOptDstLLAddr, ICMPv6MLReport2,
                       ICMPv6MLDMultAddrRec, ICMPv6EchoRequest, ICMPv6EchoReply, IPv6ExtHdrHopByHop, RouterAlert, wrpcap)

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'samples', 'ipv6', 'ipv6.pcap')
HOST_MAC, ROUTER_MAC = '02:00:00:00:00:10', '02:00:00:00:00:01'
HOST_LL, ROUTER_LL = 'fe80::10', 'fe80::1'
HOST, ROUTER, RESOLVER, SSH = '2001:db8:1::10', '2001:db8:1::1', '2001:db8:1::53', '2001:db8:1::22'
T0 = 1704103200.0
packets = []
clock = [T0]

def add(p, dt=0.1):
    clock[0] += dt
    p.time = clock[0]
    packets.append(p)

add(Ether(src=HOST_MAC, dst='33:33:00:00:00:02') / IPv6(src=HOST_LL, dst='ff02::2', hlim=255) / ICMPv6ND_RS() / ICMPv6NDOptSrcLLAddr(lladdr=HOST_MAC))
add(Ether(src=ROUTER_MAC, dst='33:33:00:00:00:01') / IPv6(src=ROUTER_LL, dst='ff02::1', hlim=255) / ICMPv6ND_RA(routerlifetime=1800) /
    ICMPv6NDOptSrcLLAddr(lladdr=ROUTER_MAC) / ICMPv6NDOptPrefixInfo(prefix='2001:db8:1::', prefixlen=64, validlifetime=86400, preferredlifetime=14400))
add(Ether(src=HOST_MAC, dst='33:33:ff:00:00:10') / IPv6(src='::', dst='ff02::1:ff00:10', hlim=255) / ICMPv6ND_NS(tgt=HOST))
add(Ether(src=HOST_MAC, dst='33:33:00:00:00:16') / IPv6(src=HOST_LL, dst='ff02::16', hlim=1) / IPv6ExtHdrHopByHop(options=[RouterAlert()]) /
    ICMPv6MLReport2(records=[ICMPv6MLDMultAddrRec(rtype=4, dst='ff02::1:ff00:10')]), dt=1.0)
add(Ether(src=HOST_MAC, dst='33:33:ff:00:00:01') / IPv6(src=HOST, dst='ff02::1:ff00:1', hlim=255) / ICMPv6ND_NS(tgt=ROUTER) / ICMPv6NDOptSrcLLAddr(lladdr=HOST_MAC))
add(Ether(src=ROUTER_MAC, dst=HOST_MAC) / IPv6(src=ROUTER, dst=HOST, hlim=255) / ICMPv6ND_NA(tgt=ROUTER, R=1, S=1, O=1) / ICMPv6NDOptDstLLAddr(lladdr=ROUTER_MAC))
add(Ether(src=HOST_MAC, dst=ROUTER_MAC) / IPv6(src=HOST, dst=ROUTER) / ICMPv6EchoRequest(id=7, seq=1, data=b'x' * 32))
add(Ether(src=ROUTER_MAC, dst=HOST_MAC) / IPv6(src=ROUTER, dst=HOST) / ICMPv6EchoReply(id=7, seq=1, data=b'x' * 32))
q = DNSQR(qname='ssh.example.net', qtype='AAAA')
add(Ether(src=HOST_MAC, dst=ROUTER_MAC) / IPv6(src=HOST, dst=RESOLVER) / UDP(sport=42000, dport=53) / DNS(id=0x6060, rd=1, qd=q))
add(Ether(src=ROUTER_MAC, dst=HOST_MAC) / IPv6(src=RESOLVER, dst=HOST) / UDP(sport=53, dport=42000) /
    DNS(id=0x6060, qr=1, rd=1, ra=1, qd=q, an=DNSRR(rrname='ssh.example.net', type='AAAA', rdata=SSH, ttl=300)))
ends = {'c': [HOST, 52022, 100], 's': [SSH, 22, 900]}
def tcp(frm, flags, data=b''):
    me, peer = ends[frm], ends['s' if frm == 'c' else 'c']
    p = Ether(src=HOST_MAC if frm == 'c' else ROUTER_MAC, dst=ROUTER_MAC if frm == 'c' else HOST_MAC) / IPv6(src=me[0], dst=peer[0]) / TCP(
        sport=me[1], dport=peer[1], flags=flags, seq=me[2], ack=peer[2] if 'A' in flags else 0, window=64800)
    add(p / Raw(data) if data else p, dt=0.02)
    me[2] += len(data) + (1 if ('S' in flags or 'F' in flags) else 0)
tcp('c', 'S'); tcp('s', 'SA'); tcp('c', 'A')
tcp('s', 'PA', b'SSH-2.0-ExampleSSH_1.0\r\n')
tcp('c', 'PA', b'SSH-2.0-ExampleClient_2.0\r\n')
tcp('s', 'A')
tcp('c', 'FA'); tcp('s', 'FA'); tcp('c', 'A')
wrpcap(OUT, packets)
