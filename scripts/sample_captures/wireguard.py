#!/usr/bin/python3
"""A WireGuard peer connecting to its server: handshake initiation, a cookie reply under
load, the repeated initiation and the response, transport data both ways, a keepalive
and a rekey two minutes later. Keys, MACs and ciphertext are placeholders derived
from fixed strings: the message layout is real, nothing decrypts."""
import hashlib
import struct
import sys, os
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from flowkit import Clock, udp, out_path, write

PEER, SERVER = "192.0.2.170", "198.51.100.170"
PPORT, SPORT = 41820, 51820
clock = Clock(step=0.02)
pkts = []


def rnd(label, n):
    out = b""
    i = 0
    while len(out) < n:
        out += hashlib.sha256(("%s-%d" % (label, i)).encode()).digest()
        i += 1
    return out[:n]


def initiation(sender, tag, mac2=b"\x00" * 16):
    return (struct.pack("<B3xI", 1, sender) + rnd("eph" + tag, 32) + rnd("static" + tag, 48) +
            rnd("ts" + tag, 28) + rnd("mac1" + tag, 16) + mac2)


def response(sender, receiver, tag):
    return (struct.pack("<B3xII", 2, sender, receiver) + rnd("eph-r" + tag, 32) + rnd("empty" + tag, 16) +
            rnd("mac1-r" + tag, 16) + b"\x00" * 16)


def cookie_reply(receiver):
    return struct.pack("<B3xI", 3, receiver) + rnd("nonce", 24) + rnd("cookie", 32)


def data(receiver, counter, length, tag):
    return struct.pack("<B3xIQ", 4, receiver, counter) + rnd("data%s%d" % (tag, counter), length + 16)


def send(from_peer, payload, gap=None):
    if from_peer:
        pkts.append(udp(PEER, SERVER, PPORT, SPORT, payload, clock, gap))
    else:
        pkts.append(udp(SERVER, PEER, SPORT, PPORT, payload, clock, gap))


I1, R1 = 0x1C2D3E4F, 0x5A6B7C8D
send(True, initiation(I1, "a"))
send(False, cookie_reply(I1))
send(True, initiation(I1, "b", rnd("mac2", 16)), gap=0.1)
send(False, response(R1, I1, "b"))
send(True, data(R1, 0, 0, "k"))                      # first packet confirms the session
for n in range(1, 4):
    send(True, data(R1, n, 84, "p"), gap=0.2)
    send(False, data(I1, n - 1, 84, "s"))
send(True, data(R1, 4, 0, "k"), gap=25.0)           # persistent keepalive
I2, R2 = 0x2D3E4F50, 0x6B7C8D9E
send(True, initiation(I2, "c", rnd("mac2", 16)), gap=95.0)
send(False, response(R2, I2, "c"))
send(True, data(R2, 0, 84, "q"))
write(out_path("wireguard.pcap"), pkts)
