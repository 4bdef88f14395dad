#!/usr/bin/python3
"""Two DSL subscribers connecting to an access concentrator over PPPoE: discovery
(PADI, PADO, PADR, PADS), LCP negotiation, CHAP for the first and PAP for the second,
IPCP and IPv6CP, an LCP echo, and the first subscriber hanging up (LCP terminate, PADT)."""
import hashlib
import struct
import sys, os
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from flowkit import Clock, stamp, out_path, write
from scapy.all import Ether, Raw

AC = "02:00:00:ac:00:01"
CLIENTS = {"alice": "02:00:00:cc:00:01", "bob": "02:00:00:cc:00:02"}
BCAST = "ff:ff:ff:ff:ff:ff"
clock = Clock(step=0.005)
pkts = []


def tag(t, v):
    return struct.pack("!HH", t, len(v)) + v


def discovery(src, dst, code, session, tags):
    body = struct.pack("!BBHH", 0x11, code, session, len(tags)) + tags
    pkts.append(stamp(Ether(src=src, dst=dst, type=0x8863) / Raw(body), clock))


def ppp(src, dst, session, proto, payload, gap=None):
    body = struct.pack("!H", proto) + payload
    pkts.append(stamp(Ether(src=src, dst=dst, type=0x8864) / Raw(struct.pack("!BBHH", 0x11, 0, session, len(body)) +
                                                              body), clock, gap))


def cp(code, ident, data=b""):
    return struct.pack("!BBH", code, ident, 4 + len(data)) + data


def opt(t, v):
    return bytes([t, 2 + len(v)]) + v


LCP, CHAP, PAP, IPCP, IPV6CP = 0xC021, 0xC223, 0xC023, 0x8021, 0x8057


def connect(user, session, auth, ip, iface_id, host_uniq):
    mac = CLIENTS[user]
    discovery(mac, BCAST, 0x09, 0, tag(0x0101, b"") + tag(0x0103, host_uniq))
    cookie = hashlib.sha256(b"cookie" + host_uniq).digest()[:16]
    discovery(AC, mac, 0x07, 0, tag(0x0101, b"") + tag(0x0102, b"BRAS-1") + tag(0x0104, cookie) +
              tag(0x0103, host_uniq))
    discovery(mac, AC, 0x19, 0, tag(0x0101, b"") + tag(0x0104, cookie) + tag(0x0103, host_uniq))
    discovery(AC, mac, 0x65, session, tag(0x0101, b"") + tag(0x0103, host_uniq))
    c_magic, s_magic = struct.pack("!I", 0x1000 + session), struct.pack("!I", 0x2000 + session)
    auth_opt = opt(3, struct.pack("!HB", CHAP, 5)) if auth == "chap" else opt(3, struct.pack("!H", PAP))
    ppp(AC, mac, session, LCP, cp(1, 1, opt(1, struct.pack("!H", 1492)) + auth_opt + opt(5, s_magic)))
    ppp(mac, AC, session, LCP, cp(1, 1, opt(1, struct.pack("!H", 1492)) + opt(5, c_magic)))
    ppp(mac, AC, session, LCP, cp(2, 1, opt(1, struct.pack("!H", 1492)) + auth_opt + opt(5, s_magic)))
    ppp(AC, mac, session, LCP, cp(2, 1, opt(1, struct.pack("!H", 1492)) + opt(5, c_magic)))
    if auth == "chap":
        challenge = hashlib.sha256(b"challenge" + host_uniq).digest()[:16]
        ppp(AC, mac, session, CHAP, cp(1, 1, bytes([16]) + challenge + b"BRAS-1"))
        answer = hashlib.md5(b"\x01" + b"sample-secret" + challenge).digest()
        ppp(mac, AC, session, CHAP, cp(2, 1, bytes([16]) + answer + user.encode()))
        ppp(AC, mac, session, CHAP, cp(3, 1, b"Welcome"))
    else:
        ppp(mac, AC, session, PAP, cp(1, 1, bytes([len(user)]) + user.encode() + bytes([13]) + b"sample-secret"))
        ppp(AC, mac, session, PAP, cp(2, 1, bytes([7]) + b"Welcome"))
    ppp(mac, AC, session, IPCP, cp(1, 1, opt(3, bytes(4)) + opt(129, bytes(4))))
    ppp(AC, mac, session, IPCP, cp(1, 1, opt(3, bytes(map(int, "192.0.2.1".split("."))))))
    ppp(mac, AC, session, IPCP, cp(2, 1, opt(3, bytes(map(int, "192.0.2.1".split("."))))))
    ppp(AC, mac, session, IPCP, cp(3, 1, opt(3, bytes(map(int, ip.split(".")))) +
                                   opt(129, bytes(map(int, "198.51.100.53".split("."))))))
    ppp(mac, AC, session, IPCP, cp(1, 2, opt(3, bytes(map(int, ip.split(".")))) +
                                   opt(129, bytes(map(int, "198.51.100.53".split("."))))))
    ppp(AC, mac, session, IPCP, cp(2, 2, opt(3, bytes(map(int, ip.split(".")))) +
                                   opt(129, bytes(map(int, "198.51.100.53".split("."))))))
    ppp(mac, AC, session, IPV6CP, cp(1, 1, opt(1, iface_id)))
    ppp(AC, mac, session, IPV6CP, cp(1, 1, opt(1, bytes.fromhex("0000000000000001"))))
    ppp(AC, mac, session, IPV6CP, cp(2, 1, opt(1, iface_id)))
    ppp(mac, AC, session, IPV6CP, cp(2, 1, opt(1, bytes.fromhex("0000000000000001"))))
    return c_magic, s_magic


a_magic, _ = connect("alice", 0x0011, "chap", "203.0.113.101", bytes.fromhex("021122fffe334455"), b"hu-alice")
connect("bob", 0x0012, "pap", "203.0.113.102", bytes.fromhex("026677fffe8899aa"), b"hu-bob")
ppp(AC, CLIENTS["alice"], 0x0011, LCP, cp(9, 7, struct.pack("!I", 0x2011)), gap=30.0)    # echo request
ppp(CLIENTS["alice"], AC, 0x0011, LCP, cp(10, 7, a_magic))                              # echo reply
ppp(CLIENTS["alice"], AC, 0x0011, LCP, cp(5, 8, b"User request"), gap=60.0)            # terminate request
ppp(AC, CLIENTS["alice"], 0x0011, LCP, cp(6, 8))                                        # terminate ack
discovery(CLIENTS["alice"], AC, 0xA7, 0x0011, b"")
write(out_path("pppoe.pcap"), pkts)
