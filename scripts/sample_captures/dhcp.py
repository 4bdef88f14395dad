#!/usr/bin/python3
# Writes samples/dhcp/dhcp.pcap: two clients lease addresses, one is refused first, one
# releases. Fixed addresses, ids and times, so every run writes the same bytes.
import os
from scapy.all import BOOTP, DHCP, IP, UDP, Ether, mac2str, wrpcap

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'samples', 'dhcp', 'dhcp.pcap')
SERVER_MAC, SERVER_IP = '02:00:00:00:00:01', '192.0.2.1'
T0 = 1704103200.0
packets = []

def dhcp(src_mac, src_ip, dst_mac, dst_ip, op, xid, chaddr, options, yiaddr='0.0.0.0', ciaddr='0.0.0.0'):
    sport, dport = (68, 67) if op == 1 else (67, 68)
    p = (Ether(src=src_mac, dst=dst_mac) / IP(src=src_ip, dst=dst_ip, id=len(packets) + 1) / UDP(sport=sport, dport=dport) /
         BOOTP(op=op, xid=xid, chaddr=mac2str(chaddr), yiaddr=yiaddr, ciaddr=ciaddr, flags=0) / DHCP(options=options + ['end']))
    p.time = T0 + len(packets) * 0.25
    packets.append(p)

BCAST = 'ff:ff:ff:ff:ff:ff'
SRV = [('server_id', SERVER_IP), ('lease_time', 3600), ('subnet_mask', '255.255.255.0'), ('router', SERVER_IP)]
# Client A: the full exchange.
a = '02:00:00:00:00:a1'
dhcp(a, '0.0.0.0', BCAST, '255.255.255.255', 1, 0x1a2b3c01, a, [('message-type', 'discover'), ('hostname', b'client-a')])
dhcp(SERVER_MAC, SERVER_IP, a, '192.0.2.100', 2, 0x1a2b3c01, a, [('message-type', 'offer')] + SRV, yiaddr='192.0.2.100')
dhcp(a, '0.0.0.0', BCAST, '255.255.255.255', 1, 0x1a2b3c01, a, [('message-type', 'request'), ('requested_addr', '192.0.2.100'), ('server_id', SERVER_IP)])
dhcp(SERVER_MAC, SERVER_IP, a, '192.0.2.100', 2, 0x1a2b3c01, a, [('message-type', 'ack')] + SRV, yiaddr='192.0.2.100')
# Client B asks for an address from another network, is refused, and starts over.
b = '02:00:00:00:00:b2'
dhcp(b, '0.0.0.0', BCAST, '255.255.255.255', 1, 0x5e6f7a02, b, [('message-type', 'request'), ('requested_addr', '198.51.100.7')])
dhcp(SERVER_MAC, SERVER_IP, BCAST, '255.255.255.255', 2, 0x5e6f7a02, b, [('message-type', 'nak'), ('server_id', SERVER_IP)])
dhcp(b, '0.0.0.0', BCAST, '255.255.255.255', 1, 0x5e6f7a03, b, [('message-type', 'discover')])
dhcp(SERVER_MAC, SERVER_IP, b, '192.0.2.101', 2, 0x5e6f7a03, b, [('message-type', 'offer')] + SRV, yiaddr='192.0.2.101')
dhcp(b, '0.0.0.0', BCAST, '255.255.255.255', 1, 0x5e6f7a03, b, [('message-type', 'request'), ('requested_addr', '192.0.2.101'), ('server_id', SERVER_IP)])
dhcp(SERVER_MAC, SERVER_IP, b, '192.0.2.101', 2, 0x5e6f7a03, b, [('message-type', 'ack')] + SRV, yiaddr='192.0.2.101')
# Client A gives its lease back.
dhcp(a, '192.0.2.100', SERVER_MAC, SERVER_IP, 1, 0x1a2b3c04, a, [('message-type', 'release'), ('server_id', SERVER_IP)], ciaddr='192.0.2.100')

wrpcap(OUT, packets)
