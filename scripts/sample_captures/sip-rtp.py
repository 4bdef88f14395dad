#!/usr/bin/python3
# Writes samples/sip-rtp/sip-rtp.pcap: Alice calls Bob through a proxy; G.711 RTP both ways
# with RTCP sender reports, then BYE. Fixed addresses, tags and times, so every run writes
# the same bytes.
import os
import struct
from scapy.all import IP, UDP, Ether, Raw, wrpcap

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'samples', 'sip-rtp', 'sip-rtp.pcap')
ALICE, PROXY, BOB = '192.0.2.10', '192.0.2.20', '192.0.2.30'
A_MEDIA, B_MEDIA = 40000, 50000
T0 = 1704103200.0
packets = []
clock = [T0]

def udp(src, dst, sport, dport, data, dt=0.02):
    clock[0] += dt
    p = Ether(src='02:00:00:00:00:01', dst='02:00:00:00:00:02') / IP(src=src, dst=dst, id=len(packets) + 1) / UDP(
        sport=sport, dport=dport) / Raw(data)
    p.time = clock[0]
    packets.append(p)

def sip(src, dst, start_line, headers, body=''):
    lines = [start_line] + headers
    if body:
        lines += ['Content-Type: application/sdp']
    lines += [f'Content-Length: {len(body)}', '', '']
    udp(src, dst, 5060, 5060, ('\r\n'.join(lines) + body).encode())

def sdp(addr, port, sess):
    return (f'v=0\r\no=- {sess} 1 IN IP4 {addr}\r\ns=call\r\nc=IN IP4 {addr}\r\nt=0 0\r\n'
            f'm=audio {port} RTP/AVP 0 101\r\na=rtpmap:0 PCMU/8000\r\na=rtpmap:101 telephone-event/8000\r\na=sendrecv\r\n')

CALL = 'Call-ID: 7f3a9c21@alice.example'
FROM = 'From: "Alice" <sip:alice@example.com>;tag=a73kf'
TO = 'To: <sip:bob@example.com>'
TO_T = TO + ';tag=b91dk'

def leg(via, cseq, extra=()):
    return [f'Via: SIP/2.0/UDP {v};branch=z9hG4bK{b}' for v, b in via] + [FROM, TO if 'INVITE' in cseq and not extra else TO_T, CALL, f'CSeq: {cseq}'] + list(extra)

VA = [(ALICE, 'a1')]
VP = [(PROXY, 'p1'), (ALICE, 'a1')]
invite_hdr = ['Max-Forwards: 70', f'Contact: <sip:alice@{ALICE}>']
sip(ALICE, PROXY, 'INVITE sip:bob@example.com SIP/2.0', leg(VA, '1 INVITE', ()) + invite_hdr, sdp(ALICE, A_MEDIA, 1001))
sip(PROXY, ALICE, 'SIP/2.0 100 Trying', [f'Via: SIP/2.0/UDP {ALICE};branch=z9hG4bKa1', FROM, TO, CALL, 'CSeq: 1 INVITE'])
sip(PROXY, BOB, f'INVITE sip:bob@{BOB} SIP/2.0', leg(VP, '1 INVITE', ()) + ['Max-Forwards: 69', f'Contact: <sip:alice@{ALICE}>'], sdp(ALICE, A_MEDIA, 1001))
sip(BOB, PROXY, 'SIP/2.0 180 Ringing', leg(VP, '1 INVITE', ['x']) [:-1] if False else [f'Via: SIP/2.0/UDP {PROXY};branch=z9hG4bKp1', f'Via: SIP/2.0/UDP {ALICE};branch=z9hG4bKa1', FROM, TO_T, CALL, 'CSeq: 1 INVITE'])
sip(PROXY, ALICE, 'SIP/2.0 180 Ringing', [f'Via: SIP/2.0/UDP {ALICE};branch=z9hG4bKa1', FROM, TO_T, CALL, 'CSeq: 1 INVITE'])
clock[0] += 2.0
sip(BOB, PROXY, 'SIP/2.0 200 OK', [f'Via: SIP/2.0/UDP {PROXY};branch=z9hG4bKp1', f'Via: SIP/2.0/UDP {ALICE};branch=z9hG4bKa1', FROM, TO_T, CALL, 'CSeq: 1 INVITE', f'Contact: <sip:bob@{BOB}>'], sdp(BOB, B_MEDIA, 2002))
sip(PROXY, ALICE, 'SIP/2.0 200 OK', [f'Via: SIP/2.0/UDP {ALICE};branch=z9hG4bKa1', FROM, TO_T, CALL, 'CSeq: 1 INVITE', f'Contact: <sip:bob@{BOB}>'], sdp(BOB, B_MEDIA, 2002))
sip(ALICE, BOB, f'ACK sip:bob@{BOB} SIP/2.0', [f'Via: SIP/2.0/UDP {ALICE};branch=z9hG4bKa2', FROM, TO_T, CALL, 'CSeq: 1 ACK', 'Max-Forwards: 70'])

# One second of media each way: 20 ms PCMU frames, then an RTCP sender report per side.
def rtp(src, dst, sport, dport, ssrc, seq, ts):
    return struct.pack('!BBHII', 0x80, 0, seq, ts, ssrc) + bytes([0xff]) * 160

def rtcp_sr(ssrc, ntp_sec, ts, count):
    sr = struct.pack('!BBHIIIIII', 0x80, 200, 6, ssrc, ntp_sec, 0, ts, count, count * 160)
    # CNAME item, then the END item and padding to a 32-bit boundary; the length field
    # counts 32-bit words after the first.
    cname = b'\x01\x0aalice@host\x00\x00\x00\x00'
    sdes = struct.pack('!BBHI', 0x81, 202, (4 + len(cname)) // 4, ssrc) + cname
    return sr + sdes

for i in range(50):
    udp(ALICE, BOB, A_MEDIA, B_MEDIA, rtp(ALICE, BOB, A_MEDIA, B_MEDIA, 0x11111111, 100 + i, 8000 + 160 * i), dt=0.01)
    udp(BOB, ALICE, B_MEDIA, A_MEDIA, rtp(BOB, ALICE, B_MEDIA, A_MEDIA, 0x22222222, 500 + i, 16000 + 160 * i), dt=0.01)
udp(ALICE, BOB, A_MEDIA + 1, B_MEDIA + 1, rtcp_sr(0x11111111, 3913092000, 16000, 50))
udp(BOB, ALICE, B_MEDIA + 1, A_MEDIA + 1, rtcp_sr(0x22222222, 3913092000, 24000, 50))

sip(BOB, ALICE, f'BYE sip:alice@{ALICE} SIP/2.0', [f'Via: SIP/2.0/UDP {BOB};branch=z9hG4bKb7', 'From: <sip:bob@example.com>;tag=b91dk', 'To: "Alice" <sip:alice@example.com>;tag=a73kf', CALL, 'CSeq: 1 BYE', 'Max-Forwards: 70'])
sip(ALICE, BOB, 'SIP/2.0 200 OK', [f'Via: SIP/2.0/UDP {BOB};branch=z9hG4bKb7', 'From: <sip:bob@example.com>;tag=b91dk', 'To: "Alice" <sip:alice@example.com>;tag=a73kf', CALL, 'CSeq: 1 BYE'])

wrpcap(OUT, packets)
