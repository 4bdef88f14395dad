#!/usr/bin/python3
"""A PostgreSQL client session: startup with MD5 password authentication, parameter
status and backend key, a simple SELECT with its rows, an UPDATE, a query on a missing
table (SQLSTATE 42P01), and Terminate. The password hash is derived from fixed strings."""
import hashlib
import struct
import sys, os
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from flowkit import Clock, TcpConversation, out_path, write

CLIENT, SERVER = "192.0.2.220", "198.51.100.220"


def msg(kind, body):
    return kind + struct.pack("!I", len(body) + 4) + body


def cstr(s):
    return s.encode() + b"\x00"


startup = struct.pack("!I", 196608) + cstr("user") + cstr("shop_app") + cstr("database") + cstr("shop") + \
    cstr("application_name") + cstr("reports") + b"\x00"
salt = b"\x5a\x17\x33\x01"
inner = hashlib.md5(b"sample-secret" + b"shop_app").hexdigest().encode()
password = b"md5" + hashlib.md5(inner + salt).hexdigest().encode()


def row_description(cols):
    body = struct.pack("!H", len(cols))
    for name, oid in cols:
        body += cstr(name) + struct.pack("!IHIhiH", 16401, 1, oid, -1 if oid == 25 else 4, -1, 0)
    return msg(b"T", body)


def data_row(values):
    body = struct.pack("!H", len(values))
    for v in values:
        body += struct.pack("!I", len(v)) + v.encode()
    return msg(b"D", body)


ready = msg(b"Z", b"I")
clock = Clock(step=0.003)
c = TcpConversation(CLIENT, SERVER, 55432, 5432, clock).open()
c.send("c", struct.pack("!I", len(startup) + 4) + startup)
c.send("s", msg(b"R", struct.pack("!I", 5) + salt))
c.send("c", msg(b"p", password + b"\x00"))
c.send("s", msg(b"R", struct.pack("!I", 0)) + msg(b"S", cstr("server_version") + cstr("16.2")) +
       msg(b"S", cstr("client_encoding") + cstr("UTF8")) + msg(b"K", struct.pack("!II", 4242, 0x1234ABCD)) + ready)
c.send("c", msg(b"Q", cstr("SELECT id, item FROM orders WHERE qty > 1")), gap=0.5)
c.send("s", row_description([("id", 23), ("item", 25)]) + data_row(["1", "lamp"]) + data_row(["3", "desk"]) +
       msg(b"C", cstr("SELECT 2")) + ready)
c.send("c", msg(b"Q", cstr("UPDATE orders SET qty = 5 WHERE id = 3")), gap=0.5)
c.send("s", msg(b"C", cstr("UPDATE 1")) + ready)
c.send("c", msg(b"Q", cstr("SELECT * FROM invoices")), gap=0.5)
c.send("s", msg(b"E", b"SERROR\x00VERROR\x00C42P01\x00Mrelation \"invoices\" does not exist\x00P15\x00\x00") + ready)
c.send("c", msg(b"X", b""), gap=0.5)
c.close()
write(out_path("postgres.pcap"), c.packets)
