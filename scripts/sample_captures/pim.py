#!/usr/bin/python3
"""PIM sparse mode on a LAN segment, Auto-RP announcements and an MSDP peering."""
import struct
import sys, os
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from flowkit import Clock, TcpConversation, l3, stamp, udp, out_path, write
from scapy.all import IP, UDP, Raw
from scapy.utils import checksum
from scapy.contrib.pim import (PIMv2Hdr, PIMv2Hello, PIMv2HelloHoldtime, PIMv2HelloDRPriority,
                               PIMv2HelloGenerationID, PIMv2JoinPrune, PIMv2GroupAddrs,
                               PIMv2JoinAddrs)

R1, R2, RP, PEER = "192.0.2.1", "192.0.2.2", "192.0.2.1", "198.51.100.1"
GROUP, SOURCE = "233.252.0.10", "203.0.113.50"
ALL_PIM, ANNOUNCE, DISCOVERY = "224.0.0.13", "224.0.1.39", "224.0.1.40"
clock = Clock(step=0.5)
pkts = []


def pim(src, dst, body, gap=None):
    p = l3(src, dst)
    p[IP].ttl = 1
    p[IP].proto = 103
    return stamp(p / PIMv2Hdr() / body, clock, gap)


for i, (router, gen) in enumerate(((R1, 0x1111), (R2, 0x2222))):
    hello = PIMv2Hello(option=[PIMv2HelloHoldtime(holdtime=105), PIMv2HelloDRPriority(dr_priority=10 - i),
                               PIMv2HelloGenerationID(generation_id=gen)])
    pkts.append(pim(router, ALL_PIM, hello))

join = PIMv2JoinPrune(up_addr_family=1, up_encoding_type=0, up_neighbor_ip=R1, num_group=1, holdtime=210,
                      jp_ips=[PIMv2GroupAddrs(gaddr=GROUP, mask_len=32,
                                              join_ips=[PIMv2JoinAddrs(sparse=1, wildcard=1, rpt=1,
                                                                       src_ip=RP, mask_len=32)],
                                              prune_ips=[])])
pkts.append(pim(R2, ALL_PIM, join))

# PIM Register from the first-hop router carrying the source's first packet.
# The register checksum covers only the PIM header and the flags word, not the
# encapsulated packet.
inner = IP(src=SOURCE, dst=GROUP, id=0, ttl=15) / UDP(sport=5004, dport=5004) / Raw(b"stream-1")
flags = struct.pack("!I", 0)
reg_sum = checksum(bytes(PIMv2Hdr(type=1, chksum=0)) + flags)
reg = l3(R2, RP)
reg[IP].proto = 103
reg = reg / PIMv2Hdr(type=1, chksum=reg_sum) / Raw(flags + bytes(inner))
pkts.append(stamp(reg, clock))
stop = l3(RP, R2)
stop[IP].proto = 103
stop = stop / PIMv2Hdr(type=2) / Raw(bytes([1, 0, 0, 32]) + bytes(map(int, GROUP.split("."))) +
                                     bytes([1, 0]) + bytes(map(int, SOURCE.split("."))))
pkts.append(stamp(stop, clock))


def ip4(a):
    return bytes(map(int, a.split(".")))


def auto_rp(ptype, rp, prefix, masklen):
    body = bytes([0x10 | ptype, 1]) + struct.pack("!HI", 181, 0)
    body += ip4(rp) + bytes([2, 1]) + bytes([0, masklen]) + ip4(prefix)
    return body


pkts.append(udp(R1, ANNOUNCE, 496, 496, auto_rp(1, RP, "233.252.0.0", 24), clock))
pkts.append(udp(R2, DISCOVERY, 496, 496, auto_rp(2, RP, "233.252.0.0", 24), clock))

# MSDP between the RP and a peer RP in another domain.
msdp = TcpConversation(RP, PEER, 40639, 639, clock).open()
keepalive = bytes([4]) + struct.pack("!H", 3)
sa = bytes([1]) + struct.pack("!H", 20) + bytes([1]) + ip4(RP) + bytes([0, 0, 0, 32]) + ip4(GROUP) + ip4(SOURCE)
msdp.send("c", keepalive).send("s", keepalive)
msdp.send("c", sa)
sa_req = bytes([2]) + struct.pack("!H", 8) + bytes([0]) + ip4(GROUP)
msdp.send("s", sa_req)
msdp.send("c", sa)
msdp.close()
pkts += msdp.packets

write(out_path("pim.pcap"), pkts)
