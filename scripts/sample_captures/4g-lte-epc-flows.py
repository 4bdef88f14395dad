#!/usr/bin/python3
# Writes samples/4g-lte-epc-flows/epc.pcap: the IP-carried legs of an LTE attach and a VoLTE
# call: the MME resolves the APN in DNS, updates the location at the HSS (S6a), creates the
# session through SGW and PGW (GTPv2 on S11 and S5), the PGW asks the PCRF for policy (Gx)
# and reports to a RADIUS accounting server, user data flows in GTP-U, and the UE registers
# and calls over SIP with RTP media and RTCP. Diameter, GTPv2 and RTP are written field by
# field. Fixed values: every run writes the same bytes.
import os
import struct
from scapy.all import DNS, DNSQR, DNSRR, IP, SCTP, SCTPChunkData, UDP, Ether, Raw, wrpcap
from scapy.contrib.gtp import GTP_U_Header
from scapy.layers.radius import Radius, RadiusAttribute

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'samples', '4g-lte-epc-flows', 'epc.pcap')
ENB, MME, SGW, PGW, HSS, PCRF, PCSCF, DNSSRV, AAA = ('192.0.2.10', '192.0.2.20', '192.0.2.30', '192.0.2.40', '192.0.2.50',
                                                    '192.0.2.60', '192.0.2.80', '192.0.2.53', '192.0.2.55')
UE, PEER = '203.0.113.2', '203.0.113.30'
T0 = 1704103200.0
packets = []
clock = [T0]
tsn = {}

def add(p, dt=0.02):
    clock[0] += dt
    p = Ether(src='02:00:00:00:00:01', dst='02:00:00:00:00:02') / p
    p.time = clock[0]
    packets.append(p)

def avp(code, data, vendor=None):
    head = struct.pack('!IB', code, (0x80 if vendor else 0) | 0x40) + (8 + (4 if vendor else 0) + len(data)).to_bytes(3, 'big')
    return head + (struct.pack('!I', vendor) if vendor else b'') + data + b'\0' * (-len(data) % 4)

u32 = lambda v: struct.pack('!I', v)

def diameter(src, dst, request, cmd, app, hbh, sid, avps):
    body = avp(263, sid.encode()) + (b'' if request else avp(268, u32(2001))) + b''.join(avps)
    msg = (b'\x01' + (20 + len(body)).to_bytes(3, 'big') + bytes([0xc0 if request else 0x40]) + cmd.to_bytes(3, 'big') +
           struct.pack('!III', app, hbh, hbh) + body)
    key = (src, dst)
    tsn[key] = tsn.get(key, 0) + 1
    add(IP(src=src, dst=dst) / SCTP(sport=3868, dport=3868, tag=int(src.split('.')[-1]) * 256 + int(dst.split('.')[-1])) /
        SCTPChunkData(beginning=1, ending=1, tsn=tsn[key], stream_seq=tsn[key] - 1, proto_id=46, data=msg))

def ie(kind, value, instance=0):
    return struct.pack('!BHB', kind, len(value), instance) + value

def gtpv2(src, dst, msg_type, teid, seq, ies):
    body = struct.pack('!I', teid) + seq.to_bytes(3, 'big') + b'\0' + b''.join(ies)
    add(IP(src=src, dst=dst) / UDP(sport=2123, dport=2123) / Raw(struct.pack('!BBH', 0x48, msg_type, len(body)) + body))

def fteid(iface, teid, addr):
    return ie(87, bytes([0x80 | iface]) + struct.pack('!I', teid) + bytes(map(int, addr.split('.'))))

OK = ie(2, b'\x10\x00')
# IMSI 001010000000001 in TBCD: digit pairs swapped, an odd count padded with an F nibble.
IMSI = ie(1, bytes.fromhex('00010100000000f1'))
q = DNSQR(qname='internet.apn.epc.mnc001.mcc001.3gppnetwork.org', qtype='A')
add(IP(src=MME, dst=DNSSRV) / UDP(sport=45000, dport=53) / DNS(id=0x0e01, rd=1, qd=q))
add(IP(src=DNSSRV, dst=MME) / UDP(sport=53, dport=45000) / DNS(id=0x0e01, qr=1, rd=1, ra=1, qd=q, an=DNSRR(rrname=q.qname, rdata=PGW, ttl=60)))
diameter(MME, HSS, True, 316, 16777251, 0x61, 'mme;1;ulr', [avp(1, b'001010000000001'), avp(1032, u32(1004), vendor=10415)])
diameter(HSS, MME, False, 316, 16777251, 0x61, 'mme;1;ulr', [avp(1406, u32(1), vendor=10415)])
gtpv2(MME, SGW, 32, 0, 0x201, [IMSI, fteid(10, 0x3001, MME), ie(71, b'\x08internet')])
gtpv2(SGW, PGW, 32, 0, 0x301, [IMSI, fteid(4, 0x5001, SGW), ie(71, b'\x08internet')])
diameter(PGW, PCRF, True, 272, 16777238, 0x71, 'pgw;1;gx', [avp(416, u32(1)), avp(415, u32(0))])
diameter(PCRF, PGW, False, 272, 16777238, 0x71, 'pgw;1;gx', [avp(416, u32(1)), avp(415, u32(0))])
gtpv2(PGW, SGW, 33, 0x5001, 0x301, [OK, fteid(5, 0x9001, PGW), ie(79, b'\x01' + bytes(map(int, UE.split('.'))))])
gtpv2(SGW, MME, 33, 0x3001, 0x201, [OK, fteid(11, 0x7001, SGW)])
add(IP(src=PGW, dst=AAA) / UDP(sport=41813, dport=1813) / Radius(code=4, id=9, authenticator=b'\x09' * 16, attributes=[
    RadiusAttribute(type=40, value=b'\x00\x00\x00\x01'), RadiusAttribute(type=1, value=b'001010000000001'),
    RadiusAttribute(type=8, value=bytes(map(int, UE.split('.')))), RadiusAttribute(type=44, value=b'EPC-1')]))
add(IP(src=AAA, dst=PGW) / UDP(sport=1813, dport=41813) / Radius(code=5, id=9, authenticator=b'\x0a' * 16))
gtpv2(MME, SGW, 34, 0x7001, 0x202, [ie(93, ie(73, b'\x05') + fteid(0, 0x1001, ENB))])
gtpv2(SGW, MME, 35, 0x3001, 0x202, [OK])

def in_tunnel(uplink, inner, dt=0.02):
    src, dst, teid = (ENB, SGW, 0x7001) if uplink else (SGW, ENB, 0x1001)
    add(IP(src=src, dst=dst) / UDP(sport=2152, dport=2152) / GTP_U_Header(teid=teid, gtp_type=255) / inner, dt)

def sip(uplink, start, headers, body=''):
    lines = [start] + headers + (['Content-Type: application/sdp'] if body else []) + [f'Content-Length: {len(body)}', '', '']
    a, b = (UE, PCSCF) if uplink else (PCSCF, UE)
    in_tunnel(uplink, IP(src=a, dst=b) / UDP(sport=5060, dport=5060) / Raw(('\r\n'.join(lines) + body).encode()), dt=0.1)

CALL = ['From: <sip:+15550100@ims.example.net>;tag=e1', 'To: <sip:+15550300@ims.example.net>', 'Call-ID: epc-call-1@203.0.113.2']
TAGGED = CALL[:1] + [CALL[1] + ';tag=e2', CALL[2]]
VIA = f'Via: SIP/2.0/UDP {UE}:5060;branch=z9hG4bKepc'
sdp = lambda a, p: f'v=0\r\no=- 1 1 IN IP4 {a}\r\ns=-\r\nc=IN IP4 {a}\r\nt=0 0\r\nm=audio {p} RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n'
sip(True, 'INVITE tel:+15550300 SIP/2.0', [VIA + '1'] + CALL + ['CSeq: 1 INVITE'], sdp(UE, 49000))
sip(False, 'SIP/2.0 180 Ringing', [VIA + '1'] + TAGGED + ['CSeq: 1 INVITE'])
sip(False, 'SIP/2.0 200 OK', [VIA + '1'] + TAGGED + ['CSeq: 1 INVITE'], sdp(PEER, 51000))
sip(True, 'ACK sip:+15550300@203.0.113.30 SIP/2.0', [VIA + '2'] + TAGGED + ['CSeq: 1 ACK'])
for i in range(5):
    rtp = struct.pack('!BBHII', 0x80, 0, 10 + i, 160 * i, 0x0e0e0e0e) + b'\xff' * 160
    in_tunnel(True, IP(src=UE, dst=PEER) / UDP(sport=49000, dport=51000) / Raw(rtp))
sr = struct.pack('!BBHIIIIII', 0x80, 200, 6, 0x0e0e0e0e, 3913092000, 0, 800, 5, 800)
in_tunnel(True, IP(src=UE, dst=PEER) / UDP(sport=49001, dport=51001) / Raw(sr))
sip(True, 'BYE sip:+15550300@203.0.113.30 SIP/2.0', [VIA + '3'] + TAGGED + ['CSeq: 2 BYE'])
sip(False, 'SIP/2.0 200 OK', [VIA + '3'] + TAGGED + ['CSeq: 2 BYE'])
wrpcap(OUT, packets)
