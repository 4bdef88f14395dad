#!/usr/bin/python3
"""A MongoDB client session with OP_MSG: hello, an insert, a find with its cursor reply,
an update, and a command that fails (unknown command)."""
import struct
import sys, os
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from flowkit import Clock, TcpConversation, out_path, write

CLIENT, SERVER = "192.0.2.200", "198.51.100.200"


def bson(doc):
    out = b""
    for k, v in doc.items():
        kb = k.encode() + b"\x00"
        if isinstance(v, bool):
            out += b"\x08" + kb + (b"\x01" if v else b"\x00")
        elif isinstance(v, int):
            out += b"\x10" + kb + struct.pack("<i", v)
        elif isinstance(v, float):
            out += b"\x01" + kb + struct.pack("<d", v)
        elif isinstance(v, str):
            s = v.encode() + b"\x00"
            out += b"\x02" + kb + struct.pack("<i", len(s)) + s
        elif isinstance(v, dict):
            out += b"\x03" + kb + bson(v)
        elif isinstance(v, list):
            out += b"\x04" + kb + bson({str(i): x for i, x in enumerate(v)})
    return struct.pack("<i", len(out) + 5) + out + b"\x00"


class Ids:
    n = 100


def op_msg(doc, response_to=0):
    Ids.n += 1
    body = struct.pack("<I", 0) + b"\x00" + bson(doc)
    return struct.pack("<iiii", 16 + len(body), Ids.n, response_to, 2013) + body, Ids.n


clock = Clock(step=0.004)
c = TcpConversation(CLIENT, SERVER, 52017, 27017, clock).open()


def call(cmd, reply):
    req, rid = op_msg(cmd)
    c.send("c", req)
    rsp, _ = op_msg(reply, rid)
    c.send("s", rsp)


call({"hello": 1, "client": {"application": {"name": "order-service"}}, "$db": "admin"},
     {"isWritablePrimary": True, "maxWireVersion": 17, "ok": 1.0})
call({"insert": "orders", "documents": [{"_id": 1, "item": "lamp", "qty": 2},
                                        {"_id": 2, "item": "desk", "qty": 1}], "$db": "shop"},
     {"n": 2, "ok": 1.0})
call({"find": "orders", "filter": {"qty": {"$gt": 1}}, "$db": "shop"},
     {"cursor": {"firstBatch": [{"_id": 1, "item": "lamp", "qty": 2}], "id": 0, "ns": "shop.orders"}, "ok": 1.0})
call({"update": "orders", "updates": [{"q": {"_id": 2}, "u": {"$set": {"qty": 3}}}], "$db": "shop"},
     {"n": 1, "nModified": 1, "ok": 1.0})
call({"frobnicate": 1, "$db": "shop"},
     {"ok": 0.0, "errmsg": "no such command: 'frobnicate'", "code": 59, "codeName": "CommandNotFound"})
c.close()
write(out_path("mongodb.pcap"), c.packets)
