#!/usr/bin/python3
# Writes samples/f1u/f1u.pcap: F1-U user plane between gNB-CU and gNB-DU: GTP-U packets with
# the NR RAN container extension header carrying NR-U downlink user data frames (with NR-U
# sequence numbers) and downlink data delivery status frames coming back. Headers are
# written byte by byte. Fixed values: every run writes the same bytes.
import os
import struct
from scapy.all import IP, UDP, Ether, Raw, wrpcap

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'samples', 'f1u', 'f1u.pcap')
CU, DU = '192.0.2.10', '192.0.2.11'
DL_TEID, UL_TEID = 0x00000a01, 0x00000b01
T0 = 1704103200.0
packets = []
clock = [T0]

def gtpu(src, dst, teid, container, payload=b''):
    # Container padded to whole 4-octet units: length octet, content, next-extension type 0.
    body = container + b'\0' * (-(len(container) + 2) % 4)
    ext = bytes([(len(body) + 2) // 4]) + body + b'\0'
    rest = struct.pack('!HBB', 0, 0, 0x84) + ext + payload  # sequence, N-PDU, next = NR RAN container
    head = struct.pack('!BBHI', 0x34, 0xff, len(rest), teid)  # version 1, PT, E flag
    clock[0] += 0.01
    p = Ether(src='02:00:00:00:00:10', dst='02:00:00:00:00:11') / IP(src=src, dst=dst, id=len(packets) + 1) / UDP(
        sport=2152, dport=2152) / Raw(head + rest)
    p.time = clock[0]
    packets.append(p)

def dl_user_data(nr_seq):
    return bytes([0x00, 0x00]) + nr_seq.to_bytes(3, 'big')  # PDU type 0, flags, NR-U SN

def dl_delivery_status(highest):
    # PDU type 1 with the "highest transmitted NR PDCP SN" flag, desired buffer size, that SN.
    return bytes([0x10, 0x08]) + struct.pack('!I', 65536) + highest.to_bytes(3, 'big')

inner = lambda n: bytes.fromhex('4500001c0000000040110000cb007102c0000264') + struct.pack('!HHHH', 5000, 6000, 8, 0)
for i in range(6):
    gtpu(CU, DU, DL_TEID, dl_user_data(100 + i), inner(i))
    if i % 3 == 2:
        gtpu(DU, CU, UL_TEID, dl_delivery_status(100 + i))
wrpcap(OUT, packets)
