#!/usr/bin/python3
# Writes samples/ptp/ptp.pcap: a grandmaster announces itself and runs two sync rounds
# (sync, follow-up) while a slave measures the delay (delay request, response). PTPv2
# messages are written field by field. Fixed values: every run writes the same bytes.
import os
import struct
from scapy.all import IP, UDP, Ether, Raw, wrpcap

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'samples', 'ptp', 'ptp.pcap')
GM, SLAVE, GROUP = '192.0.2.1', '192.0.2.10', '224.0.1.129'
GM_ID, SLAVE_ID = bytes.fromhex('020000fffe000001'), bytes.fromhex('020000fffe000010')
T0 = 1704103200.0
packets = []

def header(msg_type, length, seq, clock, control, log_interval, flags=0):
    return struct.pack('!BBHBBHQI8sHHBb', msg_type, 2, length, 0, 0, flags, 0, 0, clock, 1, seq, control, log_interval)

def timestamp(t):
    sec = int(t)
    return struct.pack('!HIi', 0, sec, int((t - sec) * 1e9))[:10]

def add(src, port, body, at):
    p = Ether(src='02:00:00:00:00:01', dst='01:00:5e:00:01:81') / IP(src=src, dst=GROUP, ttl=1, id=len(packets) + 1) / UDP(
        sport=port, dport=port) / Raw(body)
    p.time = T0 + at
    packets.append(p)

# UTC offset, reserved, priority1, clock class, accuracy, variance, priority2, grandmaster,
# steps removed, time source.
announce = timestamp(0) + struct.pack('!hBBBBHB8sHB', 37, 0, 128, 248, 0xfe, 0xffff, 128, GM_ID, 0, 0xa0)
add(GM, 320, header(0xb, 34 + len(announce), 1, GM_ID, 5, 1) + announce, 0.0)
for seq in (1, 2):
    at = seq * 1.0
    add(GM, 319, header(0x0, 44, seq, GM_ID, 0, 0, flags=0x0200) + timestamp(0), at)
    add(GM, 320, header(0x8, 44, seq, GM_ID, 2, 0) + timestamp(T0 + at), at + 0.0001)
    add(SLAVE, 319, header(0x1, 44, seq, SLAVE_ID, 1, 0x7f) + timestamp(0), at + 0.2)
    add(GM, 320, header(0x9, 54, seq, GM_ID, 3, 0) + timestamp(T0 + at + 0.2) + SLAVE_ID + struct.pack('!H', 1), at + 0.2001)
wrpcap(OUT, packets)
