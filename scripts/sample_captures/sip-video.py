#!/usr/bin/python3
# Writes samples/sip-video/sip-video.pcap: a SIP video call whose SDP offers PCMU audio and
# H.264 video; both flow as RTP (the video as single NAL unit packets: SPS, PPS, an IDR
# slice and non-IDR slices) with RTCP sender reports. Fixed values: every run writes the
# same bytes.
import os
import struct
from scapy.all import IP, UDP, Ether, Raw, wrpcap

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'samples', 'sip-video', 'sip-video.pcap')
ALICE, BOB = '192.0.2.10', '192.0.2.30'
T0 = 1704103200.0
packets = []
clock = [T0]

def udp(src, dst, sport, dport, data, dt=0.02):
    clock[0] += dt
    p = Ether(src='02:00:00:00:00:01', dst='02:00:00:00:00:02') / IP(src=src, dst=dst, id=len(packets) + 1) / UDP(
        sport=sport, dport=dport) / Raw(data)
    p.time = clock[0]
    packets.append(p)

def sdp(addr, sess):
    return (f'v=0\r\no=- {sess} 1 IN IP4 {addr}\r\ns=video call\r\nc=IN IP4 {addr}\r\nt=0 0\r\n'
            'm=audio 40000 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n'
            'm=video 40002 RTP/AVP 97\r\na=rtpmap:97 H264/90000\r\na=fmtp:97 profile-level-id=42e01f;packetization-mode=1\r\n')

def sip(src, dst, start, headers, body=''):
    lines = [start] + headers + (['Content-Type: application/sdp'] if body else []) + [f'Content-Length: {len(body)}', '', '']
    udp(src, dst, 5060, 5060, ('\r\n'.join(lines) + body).encode())

H = ['From: <sip:alice@example.com>;tag=va', 'To: <sip:bob@example.com>', 'Call-ID: video-5501@192.0.2.10']
HT = H[:1] + ['To: <sip:bob@example.com>;tag=vb', H[2]]
via = f'Via: SIP/2.0/UDP {ALICE}:5060;branch=z9hG4bKv1'
sip(ALICE, BOB, 'INVITE sip:bob@192.0.2.30 SIP/2.0', [via] + H + ['CSeq: 1 INVITE', f'Contact: <sip:alice@{ALICE}>'], sdp(ALICE, 301))
sip(BOB, ALICE, 'SIP/2.0 180 Ringing', [via] + HT + ['CSeq: 1 INVITE'])
sip(BOB, ALICE, 'SIP/2.0 200 OK', [via] + HT + ['CSeq: 1 INVITE', f'Contact: <sip:bob@{BOB}>'], sdp(BOB, 302))
sip(ALICE, BOB, 'ACK sip:bob@192.0.2.30 SIP/2.0', [f'Via: SIP/2.0/UDP {ALICE}:5060;branch=z9hG4bKv2'] + HT + ['CSeq: 1 ACK'])

def rtp(pt, seq, ts, ssrc, payload, marker=0):
    return struct.pack('!BBHII', 0x80, (marker << 7) | pt, seq, ts, ssrc) + payload

nal = lambda t, size: bytes([0x60 | t]) + bytes((i * 7) & 0xff for i in range(size))
# Parameter sets of a 640x480 baseline stream, then slices.
sps = bytes([0x67, 0x42, 0xc0, 0x1e, 0xda, 0x02, 0x80, 0xf6, 0x84, 0x00, 0x00, 0x03, 0x00, 0x04, 0x00, 0x00, 0x03, 0x00, 0xf2, 0x3c, 0x58, 0xba, 0x80])
pps = bytes([0x68, 0xce, 0x3c, 0x80])
video = [sps, pps, nal(5, 600)] + [nal(1, 200)] * 6
for i, unit in enumerate(video):
    udp(ALICE, BOB, 40002, 40002, rtp(97, 10 + i, 3000 * max(0, i - 2), 0xa11ce000, unit, marker=1 if i >= 2 else 0), dt=0.005)
    udp(ALICE, BOB, 40000, 40000, rtp(0, 200 + i, 160 * i, 0xa11ce001, b'\xff' * 160), dt=0.005)
    udp(BOB, ALICE, 40000, 40000, rtp(0, 700 + i, 160 * i, 0xb0b00001, b'\xff' * 160), dt=0.005)
sr = struct.pack('!BBHIIIIII', 0x80, 200, 6, 0xa11ce000, 3913092000, 0, 18000, 9, 1900)
udp(ALICE, BOB, 40003, 40003, sr)
sip(BOB, ALICE, 'BYE sip:alice@192.0.2.10 SIP/2.0', [f'Via: SIP/2.0/UDP {BOB}:5060;branch=z9hG4bKv3', 'From: <sip:bob@example.com>;tag=vb', 'To: <sip:alice@example.com>;tag=va', H[2], 'CSeq: 1 BYE'])
sip(ALICE, BOB, 'SIP/2.0 200 OK', [f'Via: SIP/2.0/UDP {BOB}:5060;branch=z9hG4bKv3', 'From: <sip:bob@example.com>;tag=vb', 'To: <sip:alice@example.com>;tag=va', H[2], 'CSeq: 1 BYE'])
wrpcap(OUT, packets)
