#!/usr/bin/python3
# Writes samples/mdns_llmnr/local-names.pcap: a laptop joins a LAN (DHCP with its host name,
# ARP for the router), then looks for a printer by name over mDNS, LLMNR and NetBIOS name
# service, and asks the router's DNS. Fixed values: every run writes the same bytes.
import os
from scapy.all import (NBNSHeader, NBNS_ADD_ENTRY, ARP, BOOTP, DHCP, DNS, DNSQR, DNSRR, IP, UDP, Ether, NBNSQueryRequest, NBNSQueryResponse, mac2str,
                       wrpcap)
from scapy.layers.llmnr import LLMNRQuery, LLMNRResponse

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'samples', 'mdns_llmnr', 'local-names.pcap')
LAPTOP_MAC, PRINTER_MAC, ROUTER_MAC = '02:00:00:00:00:10', '02:00:00:00:00:20', '02:00:00:00:00:01'
LAPTOP, PRINTER, ROUTER = '192.0.2.10', '192.0.2.20', '192.0.2.1'
T0 = 1704103200.0
packets = []
clock = [T0]

def add(p, dt=0.1):
    clock[0] += dt
    p.time = clock[0]
    packets.append(p)

def dhcp(src_mac, src, dst_mac, dst, op, options, yiaddr='0.0.0.0'):
    sport, dport = (68, 67) if op == 1 else (67, 68)
    add(Ether(src=src_mac, dst=dst_mac) / IP(src=src, dst=dst) / UDP(sport=sport, dport=dport) /
        BOOTP(op=op, xid=0x4c41500a, chaddr=mac2str(LAPTOP_MAC), yiaddr=yiaddr) / DHCP(options=options + ['end']))

host = [('hostname', b'laptop')]
dhcp(LAPTOP_MAC, '0.0.0.0', 'ff:ff:ff:ff:ff:ff', '255.255.255.255', 1, [('message-type', 'discover')] + host)
dhcp(ROUTER_MAC, ROUTER, LAPTOP_MAC, LAPTOP, 2, [('message-type', 'offer'), ('server_id', ROUTER), ('lease_time', 3600)], LAPTOP)
dhcp(LAPTOP_MAC, '0.0.0.0', 'ff:ff:ff:ff:ff:ff', '255.255.255.255', 1, [('message-type', 'request'), ('requested_addr', LAPTOP), ('server_id', ROUTER)] + host)
dhcp(ROUTER_MAC, ROUTER, LAPTOP_MAC, LAPTOP, 2, [('message-type', 'ack'), ('server_id', ROUTER), ('lease_time', 3600)], LAPTOP)
add(Ether(src=LAPTOP_MAC, dst='ff:ff:ff:ff:ff:ff') / ARP(op=1, hwsrc=LAPTOP_MAC, psrc=LAPTOP, pdst=ROUTER))
add(Ether(src=ROUTER_MAC, dst=LAPTOP_MAC) / ARP(op=2, hwsrc=ROUTER_MAC, psrc=ROUTER, hwdst=LAPTOP_MAC, pdst=LAPTOP))
# mDNS: a query for the printer's .local name, answered by the printer to the group.
mq = DNSQR(qname='printer.local', qtype='A')
add(Ether(src=LAPTOP_MAC, dst='01:00:5e:00:00:fb') / IP(src=LAPTOP, dst='224.0.0.251', ttl=255) / UDP(sport=5353, dport=5353) / DNS(id=0, qd=mq))
add(Ether(src=PRINTER_MAC, dst='01:00:5e:00:00:fb') / IP(src=PRINTER, dst='224.0.0.251', ttl=255) / UDP(sport=5353, dport=5353) /
    DNS(id=0, qr=1, aa=1, qd=None, an=DNSRR(rrname='printer.local', type='A', rclass=0x8001, ttl=120, rdata=PRINTER)))
# LLMNR: the bare name, answered by unicast.
lq = DNSQR(qname='printer', qtype='A')
add(Ether(src=LAPTOP_MAC, dst='01:00:5e:00:00:fc') / IP(src=LAPTOP, dst='224.0.0.252', ttl=1) / UDP(sport=49152, dport=5355) / LLMNRQuery(id=0x7a01, qd=lq))
add(Ether(src=PRINTER_MAC, dst=LAPTOP_MAC) / IP(src=PRINTER, dst=LAPTOP) / UDP(sport=5355, dport=49152) /
    LLMNRResponse(id=0x7a01, qr=1, qd=lq, an=DNSRR(rrname='printer', type='A', ttl=30, rdata=PRINTER)))
# NetBIOS name service: a broadcast query and the printer's answer.
add(Ether(src=LAPTOP_MAC, dst='ff:ff:ff:ff:ff:ff') / IP(src=LAPTOP, dst='192.0.2.255') / UDP(sport=137, dport=137) /
    NBNSHeader(NAME_TRN_ID=0x3301, NM_FLAGS=0x11, QDCOUNT=1) / NBNSQueryRequest(QUESTION_NAME='PRINTER', SUFFIX='file server service'))
add(Ether(src=PRINTER_MAC, dst=LAPTOP_MAC) / IP(src=PRINTER, dst=LAPTOP) / UDP(sport=137, dport=137) /
    NBNSHeader(NAME_TRN_ID=0x3301, RESPONSE=1, NM_FLAGS=0x58, ANCOUNT=1) / NBNSQueryResponse(RR_NAME='PRINTER', SUFFIX='file server service', ADDR_ENTRY=[NBNS_ADD_ENTRY(NB_ADDRESS=PRINTER)]))
# Unicast DNS for a name outside the LAN.
dq = DNSQR(qname='updates.example.com', qtype='A')
add(Ether(src=LAPTOP_MAC, dst=ROUTER_MAC) / IP(src=LAPTOP, dst=ROUTER) / UDP(sport=50053, dport=53) / DNS(id=0x5151, rd=1, qd=dq))
add(Ether(src=ROUTER_MAC, dst=LAPTOP_MAC) / IP(src=ROUTER, dst=LAPTOP) / UDP(sport=53, dport=50053) /
    DNS(id=0x5151, qr=1, rd=1, ra=1, qd=dq, an=DNSRR(rrname='updates.example.com', rdata='203.0.113.50', ttl=300)))
wrpcap(OUT, packets)
