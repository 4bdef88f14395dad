#!/usr/bin/python3
# Writes samples/ospf/ospf.pcap: two OSPFv2 routers on a LAN go from hello to full
# adjacency. Fixed values: every run writes the same bytes.
import os
from scapy.all import IP, Ether, wrpcap
from scapy.contrib.ospf import (OSPF_Hdr, OSPF_Hello, OSPF_DBDesc, OSPF_LSReq, OSPF_LSReq_Item, OSPF_LSUpd, OSPF_LSAck,
                                OSPF_Router_LSA, OSPF_Link, OSPF_LSA_Hdr)

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'samples', 'ospf', 'ospf.pcap')
R1, R2 = '192.0.2.1', '192.0.2.2'
T0 = 1704103200.0
packets = []

def add(src, dst, body):
    p = Ether(src='02:00:00:00:00:0%s' % src[-1], dst='01:00:5e:00:00:05' if dst.startswith('224') else '02:00:00:00:00:0%s' % dst[-1]) / IP(
        src=src, dst=dst, ttl=1, tos=0xc0, id=len(packets) + 1) / OSPF_Hdr(src=src, area='0.0.0.0') / body
    p.time = T0 + len(packets) * 0.5
    packets.append(p)

lsa = OSPF_Router_LSA(id=R2, adrouter=R2, seq=0x80000001, linkcount=1,
                      linklist=[OSPF_Link(id='192.0.2.0', data='255.255.255.0', type=3, metric=10)])
add(R1, '224.0.0.5', OSPF_Hello(mask='255.255.255.0', router=R1, neighbors=[]))
add(R2, '224.0.0.5', OSPF_Hello(mask='255.255.255.0', router=R2, backup=R1, neighbors=[R1]))
add(R1, '224.0.0.5', OSPF_Hello(mask='255.255.255.0', router=R2, backup=R1, neighbors=[R2]))
add(R1, R2, OSPF_DBDesc(dbdescr=0x07, ddseq=4000))
add(R2, R1, OSPF_DBDesc(dbdescr=0x03, ddseq=4000, lsaheaders=[OSPF_LSA_Hdr(type=1, id=R2, adrouter=R2, seq=0x80000001)]))
add(R1, R2, OSPF_LSReq(requests=[OSPF_LSReq_Item(type=1, id=R2, adrouter=R2)]))
add(R2, R1, OSPF_LSUpd(lsalist=[lsa]))
add(R1, '224.0.0.5', OSPF_LSAck(lsaheaders=[OSPF_LSA_Hdr(type=1, id=R2, adrouter=R2, seq=0x80000001)]))
wrpcap(OUT, packets)
