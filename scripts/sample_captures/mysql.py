#!/usr/bin/python3
"""A MySQL client session: server greeting, login, a SELECT with its result set, an
INSERT, a query on a missing table (error 1146) and COM_QUIT. The authentication
data is derived from fixed strings."""
import hashlib
import struct
import sys, os
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from flowkit import Clock, TcpConversation, out_path, write

CLIENT, SERVER = "192.0.2.210", "198.51.100.210"


def pkt(seq, payload):
    return struct.pack("<I", len(payload))[:3] + bytes([seq]) + payload


def lenenc_str(s):
    b = s.encode() if isinstance(s, str) else s
    return bytes([len(b)]) + b


scramble = hashlib.sha256(b"scramble").digest()[:20]
CAPS = 0x000FA68F
greeting = (b"\x0a" + b"8.0.36\x00" + struct.pack("<I", 42) + scramble[:8] + b"\x00" +
            struct.pack("<HBHH", CAPS & 0xFFFF, 0xFF, 0x0002, CAPS >> 16) + bytes([21]) + b"\x00" * 10 +
            scramble[8:] + b"\x00" + b"caching_sha2_password\x00")
auth = hashlib.sha256(b"auth-response").digest()
login = (struct.pack("<IIB", CAPS, 16777216, 0xFF) + b"\x00" * 23 + b"shop_app\x00" + bytes([len(auth)]) + auth +
         b"shop\x00" + b"caching_sha2_password\x00")


def ok(affected=0, insert_id=0):
    return b"\x00" + bytes([affected, insert_id]) + struct.pack("<HH", 0x0002, 0)


def eof():
    return b"\xfe" + struct.pack("<HH", 0, 0x0022)


def coldef(table, name, coltype, length):
    return (lenenc_str("def") + lenenc_str("shop") + lenenc_str(table) + lenenc_str(table) + lenenc_str(name) +
            lenenc_str(name) + b"\x0c" + struct.pack("<HIBHB", 0xFF, length, coltype, 0, 0) + b"\x00\x00")


clock = Clock(step=0.003)
c = TcpConversation(CLIENT, SERVER, 53306, 3306, clock).open()
c.send("s", pkt(0, greeting))
c.send("c", pkt(1, login))
c.send("s", pkt(2, ok()))
c.send("c", pkt(0, b"\x03SELECT id, item FROM orders WHERE qty > 1"), gap=0.5)
rs = [pkt(1, b"\x02"), pkt(2, coldef("orders", "id", 3, 11)), pkt(3, coldef("orders", "item", 253, 1020)),
      pkt(4, eof()), pkt(5, lenenc_str("1") + lenenc_str("lamp")), pkt(6, lenenc_str("3") + lenenc_str("desk")),
      pkt(7, eof())]
c.send("s", b"".join(rs))
c.send("c", pkt(0, b"\x03INSERT INTO orders (item, qty) VALUES ('chair', 4)"), gap=0.5)
c.send("s", pkt(1, ok(1, 4)))
c.send("c", pkt(0, b"\x03SELECT * FROM invoices"), gap=0.5)
c.send("s", pkt(1, b"\xff" + struct.pack("<H", 1146) + b"#42S02" + b"Table 'shop.invoices' doesn't exist"))
c.send("c", pkt(0, b"\x01"), gap=0.5)
c.close()
write(out_path("mysql.pcap"), c.packets)
