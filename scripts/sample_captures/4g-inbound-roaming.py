#!/usr/bin/python3
# Writes samples/4g-inbound-roaming/roaming.pcap: a visiting subscriber attaches. The
# visited MME asks the home HSS over S6a through a DRA (Authentication-Information and
# Update-Location, Diameter written AVP by AVP over SCTP), and the visited SGW opens the S8
# bearer to the home PGW (GTPv2 Create Session, Modify Bearer). Fixed values: every run
# writes the same bytes.
import os
import struct
from scapy.all import IP, SCTP, SCTPChunkData, UDP, Ether, Raw, wrpcap

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'samples', '4g-inbound-roaming', 'roaming.pcap')
MME, SGW, DRA, HSS, PGW = '192.0.2.20', '192.0.2.30', '198.51.100.10', '198.51.100.50', '198.51.100.40'
S6A = 16777251
T0 = 1704103200.0
packets = []
clock = [T0]
tsn = {}

def add(p, dt):
    clock[0] += dt
    p = Ether(src='02:00:00:00:00:01', dst='02:00:00:00:00:02') / p
    p.time = clock[0]
    packets.append(p)

def avp(code, data, vendor=None):
    flags = (0x80 if vendor else 0) | 0x40
    head = struct.pack('!IB', code, flags) + (8 + (4 if vendor else 0) + len(data)).to_bytes(3, 'big')
    return head + (struct.pack('!I', vendor) if vendor else b'') + data + b'\0' * (-len(data) % 4)

u32 = lambda v: struct.pack('!I', v)
text = lambda s: s.encode()

def diameter(request, cmd, hbh, avps):
    body = b''.join(avps)
    return (struct.pack('!B', 1) + (20 + len(body)).to_bytes(3, 'big') + bytes([0xc0 if request else 0x40]) + cmd.to_bytes(3, 'big') +
            struct.pack('!III', S6A, hbh, hbh) + body)

def sctp(src, dst, payload, dt=0.02):
    key = (src, dst)
    tsn[key] = tsn.get(key, 0) + 1
    add(IP(src=src, dst=dst) / SCTP(sport=3868, dport=3868, tag=int(src.split('.')[-1]) * 256 + int(dst.split('.')[-1])) /
        SCTPChunkData(beginning=1, ending=1, tsn=tsn[key], stream_seq=tsn[key] - 1, proto_id=46, data=payload), dt)

IMSI = '310150123456789'
def s6a(request, cmd, hbh, extra):
    base = [avp(263, text('mme.visited.example;1')), avp(277, u32(1))]
    if request:
        base += [avp(264, text('mme.visited.example')), avp(296, text('visited.example')), avp(283, text('home.example')), avp(1, text(IMSI))]
    else:
        base += [avp(268, u32(2001)), avp(264, text('hss.home.example')), avp(296, text('home.example'))]
    return diameter(request, cmd, hbh, base + extra)

plmn = avp(1407, bytes.fromhex('00f110'), vendor=10415)
# Each message goes MME -> DRA -> HSS and back.
for request, cmd, hbh, extra in ((True, 318, 0x51, [plmn, avp(1408, avp(1410, u32(1), vendor=10415), vendor=10415)]),
                                 (False, 318, 0x51, [avp(1413, avp(1414, avp(1447, b'\x11' * 16, vendor=10415), vendor=10415), vendor=10415)]),
                                 (True, 316, 0x52, [plmn, avp(1032, u32(1004), vendor=10415), avp(1405, u32(0x22), vendor=10415)]),
                                 (False, 316, 0x52, [avp(1406, u32(1), vendor=10415), avp(1400, avp(1417, u32(0), vendor=10415), vendor=10415)])):
    msg = s6a(request, cmd, hbh, extra)
    if request:
        sctp(MME, DRA, msg); sctp(DRA, HSS, msg)
    else:
        sctp(HSS, DRA, msg); sctp(DRA, MME, msg)

# GTPv2 on S8: header with TEID, then IEs (type, length, instance, value).
def ie(kind, value, instance=0):
    return struct.pack('!BHB', kind, len(value), instance) + value

def gtpv2(src, dst, msg_type, teid, seq, ies, dt=0.05):
    body = struct.pack('!I', teid) + seq.to_bytes(3, 'big') + b'\0' + b''.join(ies)
    add(IP(src=src, dst=dst) / UDP(sport=2123, dport=2123) / Raw(struct.pack('!BBH', 0x48, msg_type, len(body)) + body), dt)

# IMSI in TBCD: digit pairs swapped, the odd last digit padded with an F nibble.
imsi_bcd = bytes((int((IMSI + 'F')[i + 1], 16) << 4) | int(IMSI[i]) for i in range(0, len(IMSI), 2))
fteid = lambda iface, teid, addr: ie(87, bytes([0x80 | iface]) + struct.pack('!I', teid) + bytes(map(int, addr.split('.'))))
gtpv2(SGW, PGW, 32, 0, 0x101, [ie(1, imsi_bcd), ie(83, bytes.fromhex('00f110')), ie(82, b'\x06'), fteid(4, 0x5001, SGW),
                               ie(71, b'\x08internet'), ie(99, b'\x01')], dt=0.2)
gtpv2(PGW, SGW, 33, 0x5001, 0x101, [ie(2, b'\x10\x00'), fteid(5, 0x9001, PGW, ), ie(79, b'\x01' + bytes([203, 0, 113, 9]))])
gtpv2(SGW, PGW, 34, 0x9001, 0x102, [ie(93, ie(73, b'\x05') + fteid(4, 0x5002, SGW))], dt=0.3)
gtpv2(PGW, SGW, 35, 0x5001, 0x102, [ie(2, b'\x10\x00')])
wrpcap(OUT, packets)
