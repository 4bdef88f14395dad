#!/usr/bin/python3
"""A Kafka client and broker: ApiVersions, Metadata for a topic, a Produce of two
records (record batch format), a Fetch that returns them, and a Metadata request for
an unknown topic."""
import struct
import sys, os
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from flowkit import Clock, TcpConversation, out_path, write

CLIENT, BROKER = "192.0.2.250", "198.51.100.250"
CLIENT_ID = "billing-service"
T_MS = 1767261600000


def crc32c(data):
    crc = 0xFFFFFFFF
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = (crc >> 1) ^ 0x82F63B78 if crc & 1 else crc >> 1
    return crc ^ 0xFFFFFFFF


def varint(v):
    z = (v << 1) ^ (v >> 63)
    out = b""
    while True:
        if z < 0x80:
            return out + bytes([z])
        out += bytes([(z & 0x7F) | 0x80])
        z >>= 7


def string(s):
    b = s.encode()
    return struct.pack("!h", len(b)) + b


def array(items):
    return struct.pack("!i", len(items)) + b"".join(items)


def request(api_key, version, corr, body):
    msg = struct.pack("!hhi", api_key, version, corr) + string(CLIENT_ID) + body
    return struct.pack("!i", len(msg)) + msg


def response(corr, body):
    msg = struct.pack("!i", corr) + body
    return struct.pack("!i", len(msg)) + msg


def record_batch(base_offset, records):
    recs = b""
    for i, (key, value) in enumerate(records):
        body = b"\x00" + varint(i * 5) + varint(i) + varint(len(key)) + key + varint(len(value)) + value + varint(0)
        recs += varint(len(body)) + body
    after_crc = (struct.pack("!hiqqqhii", 0, len(records) - 1, T_MS, T_MS + 5 * (len(records) - 1), -1, -1, -1,
                             len(records)) + recs)
    tail = struct.pack("!iB", 0, 2) + struct.pack("!I", crc32c(after_crc)) + after_crc
    return struct.pack("!qi", base_offset, len(tail)) + tail


TOPIC = "invoices"
RECORDS = [(b"inv-1001", b'{"amount": 120.50}'), (b"inv-1002", b'{"amount": 75.00}')]
clock = Clock(step=0.004)
c = TcpConversation(CLIENT, BROKER, 51092, 9092, clock).open()
c.send("c", request(18, 0, 1, b""))
c.send("s", response(1, struct.pack("!h", 0) + array([struct.pack("!hhh", k, 0, v) for k, v in
                                                      ((0, 3), (1, 4), (3, 5), (18, 2))])))
c.send("c", request(3, 1, 2, array([string(TOPIC)])))
broker = struct.pack("!i", 1) + string("broker-1.example.net") + struct.pack("!i", 9092) + string("rack-a")
partition = struct.pack("!hii", 0, 0, 1) + array([struct.pack("!i", 1)]) + array([struct.pack("!i", 1)])
c.send("s", response(2, array([broker]) + struct.pack("!i", 1) +
                     array([struct.pack("!h", 0) + string(TOPIC) + b"\x00" + array([partition])])))
batch = record_batch(0, RECORDS)
produce = struct.pack("!hhi", -1, 1, 5000) + array([string(TOPIC) + array([struct.pack("!ii", 0, len(batch)) +
                                                                          batch])])
c.send("c", request(0, 3, 3, produce), gap=0.5)
c.send("s", response(3, array([string(TOPIC) + array([struct.pack("!ihqq", 0, 0, 42, -1)])]) + struct.pack("!i", 0)))
fetch = struct.pack("!iiiib", -1, 500, 1, 1048576, 0) + array([string(TOPIC) +
                                                               array([struct.pack("!iqi", 0, 42, 65536)])])
c.send("c", request(1, 4, 4, fetch), gap=0.5)
stored = record_batch(42, RECORDS)
c.send("s", response(4, struct.pack("!i", 0) + array([string(TOPIC) + array([
    struct.pack("!ihqq", 0, 0, 44, 44) + struct.pack("!i", 0) + struct.pack("!i", len(stored)) + stored])])))
c.send("c", request(3, 1, 5, array([string("refunds")])), gap=0.5)
c.send("s", response(5, array([broker]) + struct.pack("!i", 1) +
                     array([struct.pack("!h", 3) + string("refunds") + b"\x00" + array([])])))
c.close()
write(out_path("kafka.pcap"), c.packets)
