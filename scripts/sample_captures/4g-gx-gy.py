#!/usr/bin/python3
# Writes samples/4g-gx-gy/gx-gy.pcap: for one UE attach, the PGW opens a Gx session with the
# PCRF and a Gy session with the OCS (CCR/CCA initial), reports usage on Gy (update) and
# ends both (termination). Diameter messages are written AVP by AVP and carried over SCTP.
# Fixed values: every run writes the same bytes.
import os
import struct
from scapy.all import IP, SCTP, SCTPChunkData, Ether, wrpcap

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'samples', '4g-gx-gy', 'gx-gy.pcap')
PGW, PCRF, OCS = '192.0.2.40', '192.0.2.60', '192.0.2.70'
GX, GY = 16777238, 4
T0 = 1704103200.0
packets = []
clock = [T0]
tsn = {}

def avp(code, data, vendor=None, mandatory=True):
    flags = (0x80 if vendor else 0) | (0x40 if mandatory else 0)
    head = struct.pack('!IB', code, flags) + (8 + (4 if vendor else 0) + len(data)).to_bytes(3, 'big')
    if vendor:
        head += struct.pack('!I', vendor)
    return head + data + b'\0' * (-len(data) % 4)

u32 = lambda v: struct.pack('!I', v)
u64 = lambda v: struct.pack('!Q', v)
text = lambda s: s.encode()

def diameter(request, cmd, app, hbh, avps):
    body = b''.join(avps)
    flags = 0xc0 if request else 0x40
    return struct.pack('!B', 1) + (20 + len(body)).to_bytes(3, 'big') + struct.pack('!B', flags) + cmd.to_bytes(3, 'big') + struct.pack('!III', app, hbh, hbh + 0x10000) + body

def send(src, dst, payload, dt=0.05):
    key = (src, dst)
    tsn[key] = tsn.get(key, 100) + 1
    clock[0] += dt
    p = Ether(src='02:00:00:00:00:40', dst='02:00:00:00:00:60') / IP(src=src, dst=dst, id=len(packets) + 1) / SCTP(
        sport=3868, dport=3868, tag=int(src.split('.')[-1]) * 256 + int(dst.split('.')[-1])) / SCTPChunkData(beginning=1, ending=1, tsn=tsn[key], stream_id=0,
                                                                        stream_seq=tsn[key] - 101, proto_id=46, data=payload)
    p.time = clock[0]
    packets.append(p)

def ccr(peer, app, sid, req_type, req_no, hbh, extra=()):
    return diameter(True, 272, app, hbh, [avp(263, text(sid)), avp(264, text('pgw.epc.example.net')), avp(296, text('epc.example.net')),
                                          avp(283, text('example.net')), avp(258, u32(app)), avp(416, u32(req_type)), avp(415, u32(req_no)),
                                          avp(443, avp(450, u32(1)) + avp(444, text('001010123456789')))] + list(extra))

def cca(app, sid, req_type, req_no, hbh, extra=()):
    return diameter(False, 272, app, hbh, [avp(263, text(sid)), avp(268, u32(2001)), avp(264, text('peer.epc.example.net')),
                                           avp(296, text('example.net')), avp(258, u32(app)), avp(416, u32(req_type)), avp(415, u32(req_no))] + list(extra))

gx_sid, gy_sid = 'pgw.epc.example.net;1;gx', 'pgw.epc.example.net;1;gy'
send(PGW, PCRF, ccr(PCRF, GX, gx_sid, 1, 0, 0x1001, [avp(1027, u32(5), vendor=10415)]))
send(PCRF, PGW, cca(GX, gx_sid, 1, 0, 0x1001, [avp(1049, avp(1028, u32(9), vendor=10415), vendor=10415)]))
send(PGW, OCS, ccr(OCS, GY, gy_sid, 1, 0, 0x2001, [avp(456, avp(432, u32(1)))]))
send(OCS, PGW, cca(GY, gy_sid, 1, 0, 0x2001, [avp(456, avp(432, u32(1)) + avp(431, avp(421, u64(10_000_000))))]))
send(PGW, OCS, ccr(OCS, GY, gy_sid, 2, 1, 0x2002, [avp(456, avp(432, u32(1)) + avp(446, avp(421, u64(9_500_000))))]), dt=30)
send(OCS, PGW, cca(GY, gy_sid, 2, 1, 0x2002))
send(PGW, OCS, ccr(OCS, GY, gy_sid, 3, 2, 0x2003, [avp(456, avp(432, u32(1)) + avp(446, avp(421, u64(1_200_000))))]), dt=20)
send(OCS, PGW, cca(GY, gy_sid, 3, 2, 0x2003))
send(PGW, PCRF, ccr(PCRF, GX, gx_sid, 3, 1, 0x1002))
send(PCRF, PGW, cca(GX, gx_sid, 3, 1, 0x1002))
wrpcap(OUT, packets)
