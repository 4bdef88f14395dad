#!/usr/bin/python3
"""An AMQP 0-9-1 client: connection handshake, a channel, a queue declaration, one
message published and delivered back to a consumer, its acknowledgement, and the
orderly close."""
import struct
import sys, os
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from flowkit import Clock, TcpConversation, out_path, write

CLIENT, BROKER = "192.0.2.230", "198.51.100.230"


def shortstr(s):
    b = s.encode()
    return bytes([len(b)]) + b


def longstr(s):
    b = s.encode() if isinstance(s, str) else s
    return struct.pack("!I", len(b)) + b


def table(d):
    body = b"".join(shortstr(k) + b"S" + longstr(v) for k, v in d.items())
    return struct.pack("!I", len(body)) + body


def frame(ftype, channel, payload):
    return struct.pack("!BHI", ftype, channel, len(payload)) + payload + b"\xce"


def method(channel, cls, meth, args=b""):
    return frame(1, channel, struct.pack("!HH", cls, meth) + args)


def content(channel, body, ctype="text/plain"):
    header = struct.pack("!HHQH", 60, 0, len(body), 0x8000) + shortstr(ctype)
    return frame(2, channel, header) + frame(3, channel, body)


clock = Clock(step=0.003)
c = TcpConversation(CLIENT, BROKER, 55672, 5672, clock).open()
c.send("c", b"AMQP\x00\x00\x09\x01")
c.send("s", method(0, 10, 10, b"\x00\x09" + table({"product": "SampleMQ", "version": "1.0"}) +
                   longstr("PLAIN AMQPLAIN") + longstr("en_US")))
c.send("c", method(0, 10, 11, table({"product": "order-publisher"}) + shortstr("PLAIN") +
                   longstr(b"\x00orders\x00sample-secret") + shortstr("en_US")))
c.send("s", method(0, 10, 30, struct.pack("!HIH", 2047, 131072, 60)))
c.send("c", method(0, 10, 31, struct.pack("!HIH", 2047, 131072, 60)) + method(0, 10, 40, shortstr("/") +
                                                                           shortstr("") + b"\x00"))
c.send("s", method(0, 10, 41, shortstr("")))
c.send("c", method(1, 20, 10, shortstr("")))
c.send("s", method(1, 20, 11, longstr("")))
c.send("c", method(1, 50, 10, struct.pack("!H", 0) + shortstr("orders") + b"\x02" + table({})))   # durable
c.send("s", method(1, 50, 11, shortstr("orders") + struct.pack("!II", 0, 0)))
c.send("c", method(1, 60, 40, struct.pack("!H", 0) + shortstr("") + shortstr("orders") + b"\x00") +
       content(1, b'{"order": 1001, "item": "lamp"}', "application/json"), gap=0.2)
c.send("c", method(1, 60, 20, struct.pack("!H", 0) + shortstr("orders") + shortstr("worker-1") + b"\x00" +
                   table({})))
c.send("s", method(1, 60, 21, shortstr("worker-1")))
c.send("s", method(1, 60, 60, shortstr("worker-1") + struct.pack("!Q", 1) + b"\x00" + shortstr("") +
                   shortstr("orders")) + content(1, b'{"order": 1001, "item": "lamp"}', "application/json"))
c.send("c", method(1, 60, 80, struct.pack("!Q", 1) + b"\x00"))
c.send("c", method(1, 20, 40, struct.pack("!H", 200) + shortstr("Normal shutdown") + struct.pack("!HH", 0, 0)),
       gap=1.0)
c.send("s", method(1, 20, 41))
c.send("c", method(0, 10, 50, struct.pack("!H", 200) + shortstr("Goodbye") + struct.pack("!HH", 0, 0)))
c.send("s", method(0, 10, 51))
c.close()
write(out_path("amqp.pcap"), c.packets)
