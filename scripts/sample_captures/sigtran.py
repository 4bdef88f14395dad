#!/usr/bin/python3
"""A call from SIP into the telephone network through a media gateway: the softswitch
talks SIP to the caller's proxy, MGCP to the media gateway, and ISUP over M3UA/SCTP
(SIGTRAN) to the signalling gateway of the telephone network."""
import struct
import sys, os
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from flowkit import Clock, SctpAssociation, m3ua, m3ua_data, m3ua_param, udp, out_path, write

PROXY, SOFTSWITCH, MGW, SG = "192.0.2.80", "192.0.2.81", "192.0.2.82", "198.51.100.82"
OPC, DPC, CIC = 0x0101, 0x0202, 17
clock = Clock(step=0.01)
pkts = []

# SIGTRAN link up first: the softswitch is an ASP of the signalling gateway.
link = SctpAssociation(SOFTSWITCH, SG, 2905, 2905, clock).open()
link.send("c", m3ua(3, 1), ppid=3)                                          # ASP Up
link.send("s", m3ua(3, 4), ppid=3)                                          # ASP Up Ack
link.send("c", m3ua(4, 1, m3ua_param(0x000B, struct.pack("!I", 2)) +
                    m3ua_param(0x0006, struct.pack("!I", 1))), ppid=3)      # ASP Active, loadshare
link.send("s", m3ua(4, 3, m3ua_param(0x000B, struct.pack("!I", 2)) +
                    m3ua_param(0x0006, struct.pack("!I", 1))), ppid=3)      # ASP Active Ack
link.send("s", m3ua(0, 1, m3ua_param(0x000D, struct.pack("!HH", 1, 3))), ppid=3)  # Notify: AS active


def sip(first, call_id, cseq, extra=(), body=""):
    lines = [first, "Via: SIP/2.0/UDP %s:5060;branch=z9hG4bK-%s-%d" % (PROXY, call_id, cseq),
             "From: <sip:+4930123456@example.net>;tag=f1", "To: <sip:+4940987654@example.net>",
             "Call-ID: %s@example.net" % call_id, "CSeq: %d %s" % (cseq, first.split()[0] if not
                                                                   first.startswith("SIP") else extra[0]),
             "Content-Length: %d" % len(body)]
    return ("\r\n".join(lines) + "\r\n\r\n" + body).encode()


def sip_rsp(status, call_id, cseq, method):
    return sip("SIP/2.0 " + status, call_id, cseq, (method,))


def mgcp(text):
    return (text.replace("\n", "\r\n")).encode()


def isup(msg_type, body):
    return struct.pack("<H", CIC) + bytes([msg_type]) + body


called = bytes([0x04, 0x10]) + bytes([0x04, 0x49, 0x80, 0x79, 0x56, 0x04])  # int'l, E.164, digits 4940987654
# IAM: nature of connection, forward call indicators (2), calling party category, transmission
# medium requirement, pointer to called party number, pointer to optional part; then the number.
iam = isup(0x01, bytes([0x00, 0x60, 0x01, 0x0A, 0x00, 0x02, 0x00]) + bytes([len(called)]) + called)
acm = isup(0x06, bytes([0x16, 0x14, 0x00]))
anm = isup(0x09, bytes([0x00]))
rel = isup(0x0C, bytes([0x02, 0x00, 0x02, 0x80, 0x90]))   # cause 16, normal call clearing
rlc = isup(0x10, bytes([0x00]))

SDP = "v=0\r\no=- 1 1 IN IP4 192.0.2.80\r\ns=-\r\nc=IN IP4 192.0.2.80\r\nt=0 0\r\nm=audio 4000 RTP/AVP 0\r\n"
pkts.append(udp(PROXY, SOFTSWITCH, 5060, 5060, sip("INVITE sip:+4940987654@example.net SIP/2.0", "c1", 1,
                                                   body=SDP), clock, 1.0))
pkts.append(udp(SOFTSWITCH, PROXY, 5060, 5060, sip_rsp("100 Trying", "c1", 1, "INVITE"), clock))
pkts.append(udp(SOFTSWITCH, MGW, 2727, 2427, mgcp(
    "CRCX 3001 ds/e1-1/17@mgw.example.net MGCP 1.0\nC: c1\nL: p:20, a:PCMA\nM: sendrecv\n"), clock))
pkts.append(udp(MGW, SOFTSWITCH, 2427, 2727, mgcp("200 3001 OK\nI: 7A31\n"), clock))
link.send("c", m3ua_data(OPC, DPC, 5, iam), ppid=3)
link.send("s", m3ua_data(DPC, OPC, 5, acm), ppid=3, gap=0.5)
pkts.append(udp(SOFTSWITCH, PROXY, 5060, 5060, sip_rsp("180 Ringing", "c1", 1, "INVITE"), clock))
link.send("s", m3ua_data(DPC, OPC, 5, anm), ppid=3, gap=3.0)
pkts.append(udp(SOFTSWITCH, PROXY, 5060, 5060, sip_rsp("200 OK", "c1", 1, "INVITE"), clock))
pkts.append(udp(PROXY, SOFTSWITCH, 5060, 5060, sip("ACK sip:+4940987654@example.net SIP/2.0", "c1", 1), clock))
link.heartbeat("s", gap=5.0)
pkts.append(udp(PROXY, SOFTSWITCH, 5060, 5060, sip("BYE sip:+4940987654@example.net SIP/2.0", "c1", 2), clock,
                10.0))
link.send("c", m3ua_data(OPC, DPC, 5, rel), ppid=3)
link.send("s", m3ua_data(DPC, OPC, 5, rlc), ppid=3)
pkts.append(udp(SOFTSWITCH, MGW, 2727, 2427, mgcp("DLCX 3002 ds/e1-1/17@mgw.example.net MGCP 1.0\nC: c1\nI: 7A31\n"),
                clock))
pkts.append(udp(MGW, SOFTSWITCH, 2427, 2727, mgcp("250 3002 OK\nP: PS=1500, OS=240000, PR=1500, OR=240000\n"),
                clock))
pkts.append(udp(SOFTSWITCH, PROXY, 5060, 5060, sip_rsp("200 OK", "c1", 2, "BYE"), clock))
write(out_path("sigtran.pcap"), pkts + link.packets)
