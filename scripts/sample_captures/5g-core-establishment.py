#!/usr/bin/python3
# Writes samples/5g-core-establishment/establishment.pcap: the parts of an NG setup and PDU
# session that are not ASN.1 PER: the gNB's SCTP association to the AMF (INIT, INIT ACK,
# COOKIE ECHO, COOKIE ACK), heartbeats, the first N3 GTP-U packets of the UE, and the
# association's shutdown. Fixed values: every run writes the same bytes.
import os
from scapy.all import (IP, SCTP, SCTPChunkInit, SCTPChunkInitAck, SCTPChunkCookieEcho, SCTPChunkCookieAck,
                       SCTPChunkHeartbeatReq, SCTPChunkHeartbeatAck, SCTPChunkShutdown, SCTPChunkShutdownAck,
                       SCTPChunkShutdownComplete, SCTPChunkParamStateCookie, SCTPChunkParamHeartbeatInfo, UDP, Ether, Raw, wrpcap)
from scapy.contrib.gtp import GTP_U_Header

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'samples', '5g-core-establishment', 'establishment.pcap')
GNB, AMF, UPF, UE, DN = '192.0.2.10', '192.0.2.20', '192.0.2.30', '198.51.100.2', '203.0.113.5'
GNB_TAG, AMF_TAG = 0x0a0a0a0a, 0x0b0b0b0b
T0 = 1704103200.0
packets = []
clock = [T0]

def add(p, dt=0.01):
    clock[0] += dt
    p = Ether(src='02:00:00:00:00:10', dst='02:00:00:00:00:20') / p
    p.time = clock[0]
    packets.append(p)

def sctp(to_amf, tag, chunk, dt=0.01):
    src, dst, sport, dport = (GNB, AMF, 38412, 38412)
    if not to_amf:
        src, dst = dst, src
    add(IP(src=src, dst=dst) / SCTP(sport=sport, dport=dport, tag=tag) / chunk, dt)

cookie = SCTPChunkParamStateCookie(cookie=bytes(range(32)))
sctp(True, 0, SCTPChunkInit(init_tag=GNB_TAG, a_rwnd=106496, n_out_streams=2, n_in_streams=2, init_tsn=1000))
sctp(False, GNB_TAG, SCTPChunkInitAck(init_tag=AMF_TAG, a_rwnd=106496, n_out_streams=2, n_in_streams=2, init_tsn=5000, params=[cookie]))
sctp(True, AMF_TAG, SCTPChunkCookieEcho(cookie=bytes(range(32))))
sctp(False, GNB_TAG, SCTPChunkCookieAck())
info = SCTPChunkParamHeartbeatInfo(data=b'\x00' * 8)
sctp(True, AMF_TAG, SCTPChunkHeartbeatReq(params=[info]), dt=1.0)
sctp(False, GNB_TAG, SCTPChunkHeartbeatAck(params=[info]))
up = IP(src=UE, dst=DN) / UDP(sport=40000, dport=7) / Raw(b'ping over the new PDU session')
down = IP(src=DN, dst=UE) / UDP(sport=7, dport=40000) / Raw(b'ping over the new PDU session')
for i in range(3):
    add(IP(src=GNB, dst=UPF) / UDP(sport=2152, dport=2152) / GTP_U_Header(teid=0x11, gtp_type=255) / up, 0.2)
    add(IP(src=UPF, dst=GNB) / UDP(sport=2152, dport=2152) / GTP_U_Header(teid=0x22, gtp_type=255) / down)
sctp(True, AMF_TAG, SCTPChunkShutdown(cumul_tsn_ack=4999), dt=1.0)
sctp(False, GNB_TAG, SCTPChunkShutdownAck())
sctp(True, AMF_TAG, SCTPChunkShutdownComplete())
wrpcap(OUT, packets)
