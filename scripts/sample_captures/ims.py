#!/usr/bin/python3
# Writes samples/ims/ims.pcap: a UE registers with the IMS (REGISTER, 401 with a digest
# challenge, REGISTER with credentials, 200 OK) and then calls through its P-CSCF. Fixed
# values: every run writes the same bytes.
import os
from scapy.all import IP, UDP, Ether, Raw, wrpcap

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'samples', 'ims', 'ims.pcap')
UE, PCSCF, SCSCF, CALLEE = '192.0.2.10', '192.0.2.80', '192.0.2.81', '192.0.2.30'
T0 = 1704103200.0
packets = []
clock = [T0]

def sip(src, dst, start, headers, body='', dt=0.05):
    lines = [start] + headers + (['Content-Type: application/sdp'] if body else []) + [f'Content-Length: {len(body)}', '', '']
    clock[0] += dt
    p = Ether(src='02:00:00:00:00:01', dst='02:00:00:00:00:02') / IP(src=src, dst=dst, id=len(packets) + 1) / UDP(
        sport=5060, dport=5060) / Raw(('\r\n'.join(lines) + body).encode())
    p.time = clock[0]
    packets.append(p)

IMPU = 'sip:+15550100@ims.example.net'
REG = ['From: <%s>;tag=r1' % IMPU, 'To: <%s>' % IMPU, 'Call-ID: reg-4411@192.0.2.10']
VIA = f'Via: SIP/2.0/UDP {UE}:5060;branch=z9hG4bKreg'
sip(UE, PCSCF, 'REGISTER sip:ims.example.net SIP/2.0', [VIA + '1'] + REG + ['CSeq: 1 REGISTER', 'Expires: 600',
    'Authorization: Digest username="15550100@ims.example.net", realm="ims.example.net", nonce="", uri="sip:ims.example.net", response=""'])
sip(PCSCF, UE, 'SIP/2.0 401 Unauthorized', [VIA + '1'] + REG[:1] + ['To: <%s>;tag=s1' % IMPU, REG[2], 'CSeq: 1 REGISTER',
    'WWW-Authenticate: Digest realm="ims.example.net", nonce="3q2+7w==", algorithm=AKAv1-MD5, qop="auth"'])
sip(UE, PCSCF, 'REGISTER sip:ims.example.net SIP/2.0', [VIA + '2'] + REG + ['CSeq: 2 REGISTER', 'Expires: 600',
    'Authorization: Digest username="15550100@ims.example.net", realm="ims.example.net", nonce="3q2+7w==", uri="sip:ims.example.net", response="0123456789abcdef0123456789abcdef", algorithm=AKAv1-MD5, qop=auth, nc=00000001, cnonce="c0ffee"'])
sip(PCSCF, UE, 'SIP/2.0 200 OK', [VIA + '2'] + REG[:1] + ['To: <%s>;tag=s1' % IMPU, REG[2], 'CSeq: 2 REGISTER',
    f'Contact: <sip:+15550100@{UE}:5060>;expires=600'])

CALL = ['From: <%s>;tag=c1' % IMPU, 'To: <sip:+15550200@ims.example.net>', 'Call-ID: call-7781@192.0.2.10']
CALL_T = CALL[:1] + ['To: <sip:+15550200@ims.example.net>;tag=d2', CALL[2]]
sdp = f'v=0\r\no=- 1 1 IN IP4 {UE}\r\ns=-\r\nc=IN IP4 {UE}\r\nt=0 0\r\nm=audio 49000 RTP/AVP 96\r\na=rtpmap:96 AMR-WB/16000\r\n'
sdp_b = sdp.replace(UE, CALLEE).replace('49000', '51000')
V1 = f'Via: SIP/2.0/UDP {UE}:5060;branch=z9hG4bKcall1'
sip(UE, PCSCF, 'INVITE tel:+15550200 SIP/2.0', [V1] + CALL + ['CSeq: 1 INVITE', f'Contact: <sip:+15550100@{UE}:5060>',
    'P-Preferred-Service: urn:urn-7:3gpp-service.ims.icsi.mmtel'], sdp, dt=1.0)
sip(PCSCF, UE, 'SIP/2.0 100 Trying', [V1] + CALL + ['CSeq: 1 INVITE'])
sip(PCSCF, UE, 'SIP/2.0 180 Ringing', [V1] + CALL_T + ['CSeq: 1 INVITE'], dt=0.5)
sip(PCSCF, UE, 'SIP/2.0 200 OK', [V1] + CALL_T + ['CSeq: 1 INVITE', f'Contact: <sip:+15550200@{CALLEE}:5060>'], sdp_b, dt=2.0)
sip(UE, PCSCF, 'ACK sip:+15550200@192.0.2.30:5060 SIP/2.0', [f'Via: SIP/2.0/UDP {UE}:5060;branch=z9hG4bKcall2'] + CALL_T + ['CSeq: 1 ACK'])
sip(UE, PCSCF, 'BYE sip:+15550200@192.0.2.30:5060 SIP/2.0', [f'Via: SIP/2.0/UDP {UE}:5060;branch=z9hG4bKcall3'] + CALL_T + ['CSeq: 2 BYE'], dt=5.0)
sip(PCSCF, UE, 'SIP/2.0 200 OK', [f'Via: SIP/2.0/UDP {UE}:5060;branch=z9hG4bKcall3'] + CALL_T + ['CSeq: 2 BYE'])
wrpcap(OUT, packets)
