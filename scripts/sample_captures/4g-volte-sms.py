#!/usr/bin/python3
# Writes samples/4g-volte-sms/volte-sms.pcap: a UE sends an SMS over IMS (SIP MESSAGE with
# an RP-DATA payload) and receives one, each answered by 202 Accepted, all inside the UE's
# GTP-U tunnel between SGW and PGW. Fixed values: every run writes the same bytes.
import os
from scapy.all import IP, UDP, Ether, Raw, wrpcap
from scapy.contrib.gtp import GTP_U_Header

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'samples', '4g-volte-sms', 'volte-sms.pcap')
SGW, PGW, UE, PCSCF = '192.0.2.30', '192.0.2.40', '203.0.113.2', '192.0.2.80'
UL_TEID, DL_TEID = 0x1000a, 0x2000b
T0 = 1704103200.0
packets = []
clock = [T0]

def sip_in_tunnel(uplink, start, headers, body=b''):
    lines = [start] + headers + ([ 'Content-Type: application/vnd.3gpp.sms'] if body else []) + [f'Content-Length: {len(body)}', '', '']
    inner_src, inner_dst = (UE, PCSCF) if uplink else (PCSCF, UE)
    inner = IP(src=inner_src, dst=inner_dst, id=len(packets) + 1) / UDP(sport=5060, dport=5060) / Raw('\r\n'.join(lines).encode() + body)
    outer_src, outer_dst, teid = (SGW, PGW, UL_TEID) if uplink else (PGW, SGW, DL_TEID)
    clock[0] += 0.1
    p = Ether(src='02:00:00:00:00:30', dst='02:00:00:00:00:40') / IP(src=outer_src, dst=outer_dst, id=len(packets) + 100) / UDP(
        sport=2152, dport=2152) / GTP_U_Header(teid=teid, gtp_type=255) / inner
    p.time = clock[0]
    packets.append(p)

# RP-DATA (MS to network) carrying an SMS-SUBMIT of "Hi".
rp_data = bytes.fromhex('0001000791551001000000' + '0c' + '0101058155020000000002c834')
MSG = ['From: <sip:+15550100@ims.example.net>;tag=m1', 'To: <sip:+15550999@ims.example.net>', 'Call-ID: sms-1@203.0.113.2']
sip_in_tunnel(True, 'MESSAGE sip:+15550999@ims.example.net SIP/2.0', [f'Via: SIP/2.0/UDP {UE}:5060;branch=z9hG4bKsms1'] + MSG + ['CSeq: 1 MESSAGE', 'Request-Disposition: no-fork'], rp_data)
sip_in_tunnel(False, 'SIP/2.0 202 Accepted', [f'Via: SIP/2.0/UDP {UE}:5060;branch=z9hG4bKsms1'] + MSG[:1] + [MSG[1] + ';tag=x1', MSG[2], 'CSeq: 1 MESSAGE'])
# The network delivers the submit report back to the UE in a MESSAGE of its own.
rp_ack = bytes.fromhex('0301')
MT = ['From: <sip:+15550999@ims.example.net>;tag=n1', 'To: <sip:+15550100@ims.example.net>', 'Call-ID: sms-2@192.0.2.80']
sip_in_tunnel(False, 'MESSAGE sip:+15550100@203.0.113.2:5060 SIP/2.0', [f'Via: SIP/2.0/UDP {PCSCF}:5060;branch=z9hG4bKsms2'] + MT + ['CSeq: 1 MESSAGE'], rp_ack)
sip_in_tunnel(True, 'SIP/2.0 202 Accepted', [f'Via: SIP/2.0/UDP {PCSCF}:5060;branch=z9hG4bKsms2'] + MT[:1] + [MT[1] + ';tag=y1', MT[2], 'CSeq: 1 MESSAGE'])
wrpcap(OUT, packets)
