#!/usr/bin/python3
"""An NFSv3 client over TCP: NULL ping, GETATTR of the export root, a LOOKUP that
finds a file and one that does not, a READ, and an ACCESS check."""
import struct
import sys, os
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from flowkit import Clock, TcpConversation, out_path, write

CLIENT, SERVER = "192.0.2.40", "198.51.100.60"
ROOT_FH = bytes(range(0x10, 0x30))
FILE_FH = bytes(range(0x40, 0x60))


def u32(v):
    return struct.pack("!I", v)


def u64(v):
    return struct.pack("!Q", v)


def opaque(b):
    pad = (4 - len(b) % 4) % 4
    return u32(len(b)) + b + b"\x00" * pad


def record(body):
    return u32(0x80000000 | len(body)) + body


def auth_unix():
    body = u32(0) + opaque(b"client1") + u32(1000) + u32(1000) + u32(1) + u32(1000)
    return u32(1) + opaque(body)


def call(xid, proc, args):
    return record(u32(xid) + u32(0) + u32(2) + u32(100003) + u32(3) + u32(proc) + auth_unix() +
                  u32(0) + u32(0) + args)


def reply(xid, results):
    return record(u32(xid) + u32(1) + u32(0) + u32(0) + u32(0) + u32(0) + results)


def fattr(ftype, mode, size, fileid):
    t = u32(1767261600) + u32(0)
    return (u32(ftype) + u32(mode) + u32(1) + u32(1000) + u32(1000) + u64(size) + u64(4096) + u64(0) +
            u64(0x1234) + u64(fileid) + t + t + t)


clock = Clock(step=0.003)
c = TcpConversation(CLIENT, SERVER, 801, 2049, clock).open()
c.send("c", call(0x5A000001, 0, b""))
c.send("s", reply(0x5A000001, b""))
c.send("c", call(0x5A000002, 1, opaque(ROOT_FH)))
c.send("s", reply(0x5A000002, u32(0) + fattr(2, 0o755, 4096, 2)))
c.send("c", call(0x5A000003, 3, opaque(ROOT_FH) + opaque(b"notes.txt")))
c.send("s", reply(0x5A000003, u32(0) + opaque(FILE_FH) + u32(1) + fattr(1, 0o644, 27, 77) + u32(0)))
c.send("c", call(0x5A000004, 4, opaque(FILE_FH) + u32(0x1F)))
c.send("s", reply(0x5A000004, u32(0) + u32(0) + u32(0x03)))
c.send("c", call(0x5A000005, 6, opaque(FILE_FH) + u64(0) + u32(4096)))
data = b"Remember the milk. Thanks!\n"
c.send("s", reply(0x5A000005, u32(0) + u32(0) + u32(len(data)) + u32(1) + opaque(data)))
c.send("c", call(0x5A000006, 3, opaque(ROOT_FH) + opaque(b"missing.txt")))
c.send("s", reply(0x5A000006, u32(2) + u32(0)))
c.close()
write(out_path("nfs.pcap"), c.packets)
