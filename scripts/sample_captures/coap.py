#!/usr/bin/python3
"""A CoAP client and a constrained sensor node: confirmable GET with a piggybacked
2.05 response, a PUT answered 2.04, a GET of a missing resource (4.04), a separate
response (empty ACK first, the 2.05 later in its own confirmable message), and a
non-confirmable observation notification."""
import struct
import sys, os
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from flowkit import Clock, udp, out_path, write

CLIENT, NODE = "192.0.2.85", "198.51.100.85"
CPORT = 49685
clock = Clock(step=0.02)
pkts = []

CON, NON, ACK = 0, 1, 2
GET, POST, PUT = 1, 2, 3
CONTENT, CHANGED, NOT_FOUND = (2 << 5) | 5, (2 << 5) | 4, (4 << 5) | 4


def option_bytes(opts):
    out, last = b"", 0
    for num, val in opts:
        delta = num - last
        last = num
        d, ext_d = (delta, b"") if delta < 13 else (13, bytes([delta - 13]))
        ln, ext_l = (len(val), b"") if len(val) < 13 else (13, bytes([len(val) - 13]))
        out += bytes([d << 4 | ln]) + ext_d + ext_l + val
    return out


def coap(mtype, code, mid, token=b"", opts=(), payload=b""):
    head = bytes([0x40 | mtype << 4 | len(token), code]) + struct.pack("!H", mid) + token
    body = option_bytes(sorted(opts, key=lambda o: o[0]))
    if payload:
        body += b"\xff" + payload
    return head + body


def path(*segments):
    return [(11, s.encode()) for s in segments]


def to_node(msg, gap=None):
    pkts.append(udp(CLIENT, NODE, CPORT, 5683, msg, clock, gap))


def to_client(msg, gap=None):
    pkts.append(udp(NODE, CLIENT, 5683, CPORT, msg, clock, gap))


TEXT = [(12, b"")]          # Content-Format 0: text/plain
to_node(coap(CON, GET, 0x1A01, b"\x71", path("sensors", "temp")))
to_client(coap(ACK, CONTENT, 0x1A01, b"\x71", TEXT, b"21.5 C"))
to_node(coap(CON, PUT, 0x1A02, b"\x72", path("actuators", "led") + TEXT, b"on"), gap=1.0)
to_client(coap(ACK, CHANGED, 0x1A02, b"\x72"))
to_node(coap(CON, GET, 0x1A03, b"\x73", path("sensors", "pressure")), gap=1.0)
to_client(coap(ACK, NOT_FOUND, 0x1A03, b"\x73", payload=b"no such resource"))
# Separate response: the node acknowledges at once and answers when the reading is ready.
to_node(coap(CON, GET, 0x1A04, b"\x74", path("sensors", "humidity")), gap=1.0)
to_client(coap(ACK, 0, 0x1A04))
to_client(coap(CON, CONTENT, 0x7B01, b"\x74", TEXT, b"48 %"), gap=0.8)
to_node(coap(ACK, 0, 0x7B01))
# Observe registration and a non-confirmable notification
to_node(coap(CON, GET, 0x1A05, b"\x75", [(6, b"")] + path("sensors", "temp")), gap=1.0)
to_client(coap(ACK, CONTENT, 0x1A05, b"\x75", [(6, b"\x01")] + TEXT, b"21.5 C"))
to_client(coap(NON, CONTENT, 0x7B02, b"\x75", [(6, b"\x02")] + TEXT, b"21.9 C"), gap=30.0)
write(out_path("coap.pcap"), pkts)
