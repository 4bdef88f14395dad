#!/usr/bin/python3
"""A DNP3 master polling an outstation over TCP: integrity poll (class 0), an analog
read, a select-before-operate on a relay output, and an unsolicited event report."""
import struct
import sys, os
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from flowkit import Clock, TcpConversation, out_path, write

MASTER, OUTSTATION = "192.0.2.130", "198.51.100.130"
MASTER_ADDR, OUT_ADDR = 1, 10


def crc_dnp(data):
    crc = 0
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA6BC if crc & 1 else crc >> 1
    return struct.pack("<H", ~crc & 0xFFFF)


def link_frame(user_data, from_master):
    dst, src = (OUT_ADDR, MASTER_ADDR) if from_master else (MASTER_ADDR, OUT_ADDR)
    ctrl = 0xC4 if from_master else 0x44     # DIR/PRM bits, unconfirmed user data
    head = bytes([0x05, 0x64, 5 + len(user_data), ctrl]) + struct.pack("<HH", dst, src)
    out = head + crc_dnp(head)
    for i in range(0, len(user_data), 16):
        block = user_data[i:i + 16]
        out += block + crc_dnp(block)
    return out


class Seq:
    def __init__(self):
        self.transport = 0
        self.app = 0


seq = Seq()


def apdu(from_master, function, objects, iin=None, unsolicited=False):
    tseq = seq.transport
    seq.transport = (seq.transport + 1) % 64
    aseq = seq.app % 16
    ctrl = 0xC0 | aseq | (0x10 if unsolicited else 0) | (0x20 if unsolicited else 0)
    app = bytes([ctrl, function]) + (iin if iin is not None else b"") + objects
    return link_frame(bytes([0xC0 | tseq]) + app, from_master)


def crob(code):
    return bytes([code, 1]) + struct.pack("<IIB", 1000, 0, 0)


clock = Clock(step=0.02)
c = TcpConversation(MASTER, OUTSTATION, 50020, 20000, clock).open()
IIN = b"\x00\x00"
# Integrity poll: read class 0 (group 60 variation 1, all objects)
c.send("c", apdu(True, 0x01, b"\x3c\x01\x06"))
c.send("s", apdu(False, 0x81, b"\x01\x02\x00\x00\x03\x01\x01\x00\x00" +
                 b"\x1e\x02\x00\x00\x01\x01\x34\x12\x01\x78\x00", IIN))
seq.app += 1
# Read analog inputs 0-1 (group 30 variation 2)
c.send("c", apdu(True, 0x01, b"\x1e\x02\x00\x00\x01"), gap=2.0)
c.send("s", apdu(False, 0x81, b"\x1e\x02\x00\x00\x01\x01\x36\x12\x01\x79\x00", IIN))
seq.app += 1
# Select then operate relay output 0 (group 12 variation 1, CROB latch on)
crob_obj = b"\x0c\x01\x28\x01\x00\x00\x00" + crob(0x03)
c.send("c", apdu(True, 0x03, crob_obj), gap=3.0)
c.send("s", apdu(False, 0x81, crob_obj, IIN))
seq.app += 1
c.send("c", apdu(True, 0x04, crob_obj))
c.send("s", apdu(False, 0x81, crob_obj, IIN))
seq.app += 1
# Unsolicited binary input change event (group 2 variation 1) and the master's confirm
c.send("s", apdu(False, 0x82, b"\x02\x01\x28\x01\x00\x00\x00\x81", b"\x00\x00", unsolicited=True), gap=5.0)
c.send("c", apdu(True, 0x00, b"", unsolicited=True))
c.close()
write(out_path("dnp3.pcap"), c.packets)
