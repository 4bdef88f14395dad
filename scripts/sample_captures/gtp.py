#!/usr/bin/python3
"""An LTE data session as the core sees it: GTPv2-C on S11 between MME and SGW (create
session, modify bearer, delete session), GTPv1-U path echo between eNodeB and SGW, and
the subscriber's traffic (DNS lookup and ping) tunnelled in GTP-U G-PDUs."""
import struct
import sys, os
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from flowkit import Clock, udp, tbcd, out_path, write
from scapy.all import IP, UDP, ICMP, DNS, DNSQR, DNSRR

MME, SGW, ENB = "192.0.2.110", "198.51.100.110", "192.0.2.120"
UE, DNS_SRV, WEB = "203.0.113.77", "203.0.113.53", "203.0.113.80"
S11_MME_TEID, S11_SGW_TEID = 0x0000A001, 0x0000B001
S1U_SGW_TEID, S1U_ENB_TEID = 0x0000C001, 0x0000D001


def ip4(a):
    return bytes(map(int, a.split(".")))


def ie(t, value, instance=0):
    return struct.pack("!BHB", t, len(value), instance) + value


def fteid(iface, teid, addr):
    return ie(87, bytes([0x80 | iface]) + struct.pack("!I", teid) + ip4(addr))


def cause(v):
    return ie(2, bytes([v, 0]))


def ebi(v):
    return ie(73, bytes([v]))


def bearer(*ies):
    return ie(93, b"".join(ies))


def gtpv2(msg_type, teid, seq, ies):
    body = struct.pack("!I", teid) + struct.pack("!I", seq << 8) + ies
    return struct.pack("!BBH", 0x48, msg_type, len(body)) + body


def apn(name):
    return b"".join(bytes([len(p)]) + p.encode() for p in name.split("."))


qos = bytes([0x09, 0x09]) + b"\x00" * 20           # ARP, QCI 9, no bit rates
create_req = (ie(1, tbcd("001011234567890")) + ie(76, tbcd("491701234567")) + ie(82, b"\x06") +
              fteid(10, S11_MME_TEID, MME) + ie(71, apn("internet")) + ie(99, b"\x01") +
              ie(79, b"\x01" + ip4("0.0.0.0")) + bearer(ebi(5), ie(80, qos)))
create_rsp = (cause(16) + fteid(11, S11_SGW_TEID, SGW) + ie(79, b"\x01" + ip4(UE)) +
              bearer(ebi(5), cause(16), fteid(1, S1U_SGW_TEID, SGW)))
modify_req = bearer(ebi(5), fteid(0, S1U_ENB_TEID, ENB))
modify_rsp = cause(16) + bearer(ebi(5), cause(16))
delete_req = ebi(5)
delete_rsp = cause(16)


def gtpu(teid, inner):
    return struct.pack("!BBHI", 0x30, 0xFF, len(inner), teid) + inner


def gtpu_echo(msg_type, seq, recovery=False):
    body = struct.pack("!HBB", seq, 0, 0) + (bytes([14, 0]) if recovery else b"")
    return struct.pack("!BBHI", 0x32, msg_type, len(body), 0) + body


clock = Clock(step=0.01)
pkts = []
pkts.append(udp(MME, SGW, 2123, 2123, gtpv2(32, 0, 0x000101, create_req), clock))
pkts.append(udp(SGW, MME, 2123, 2123, gtpv2(33, S11_MME_TEID, 0x000101, create_rsp), clock))
pkts.append(udp(MME, SGW, 2123, 2123, gtpv2(34, S11_SGW_TEID, 0x000102, modify_req), clock, 0.2))
pkts.append(udp(SGW, MME, 2123, 2123, gtpv2(35, S11_MME_TEID, 0x000102, modify_rsp), clock))
pkts.append(udp(ENB, SGW, 2152, 2152, gtpu_echo(1, 7), clock))
pkts.append(udp(SGW, ENB, 2152, 2152, gtpu_echo(2, 7, True), clock))

up = [
    (ENB, SGW, S1U_SGW_TEID, IP(src=UE, dst=DNS_SRV, id=1) / UDP(sport=40001, dport=53) /
     DNS(id=0x2a01, rd=1, qd=DNSQR(qname="www.example.com"))),
    (SGW, ENB, S1U_ENB_TEID, IP(src=DNS_SRV, dst=UE, id=2) / UDP(sport=53, dport=40001) /
     DNS(id=0x2a01, qr=1, rd=1, ra=1, qd=DNSQR(qname="www.example.com"),
         an=DNSRR(rrname="www.example.com", ttl=300, rdata=WEB))),
]
for i in range(3):
    up.append((ENB, SGW, S1U_SGW_TEID, IP(src=UE, dst=WEB, id=10 + i) / ICMP(type=8, id=0x77, seq=i + 1) /
               (b"ping-%02d" % i)))
    up.append((SGW, ENB, S1U_ENB_TEID, IP(src=WEB, dst=UE, id=20 + i) / ICMP(type=0, id=0x77, seq=i + 1) /
               (b"ping-%02d" % i)))
for src, dst, teid, inner in up:
    pkts.append(udp(src, dst, 2152, 2152, gtpu(teid, bytes(inner)), clock, 0.05))

pkts.append(udp(MME, SGW, 2123, 2123, gtpv2(36, S11_SGW_TEID, 0x000103, delete_req), clock, 5.0))
pkts.append(udp(SGW, MME, 2123, 2123, gtpv2(37, S11_MME_TEID, 0x000103, delete_rsp), clock))
write(out_path("gtp.pcap"), pkts)
