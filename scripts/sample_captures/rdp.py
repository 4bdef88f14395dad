#!/usr/bin/python3
"""Start of an RDP connection: X.224 negotiation, MCS connect with GCC conference
creation, domain join, and the disconnect."""
import struct
import sys, os
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from flowkit import Clock, TcpConversation, out_path, write

CLIENT, SERVER = "192.0.2.20", "198.51.100.40"


def tpkt(payload):
    return struct.pack("!BBH", 3, 0, len(payload) + 4) + payload


def x224_data(payload):
    return tpkt(b"\x02\xf0\x80" + payload)


def ber_len(n):
    if n < 0x80:
        return bytes([n])
    if n < 0x100:
        return bytes([0x81, n])
    return bytes([0x82]) + struct.pack("!H", n)


def ber(tag, body):
    return tag + ber_len(len(body)) + body


def ber_int(v):
    if v < 0x80:
        return ber(b"\x02", bytes([v]))
    if v < 0x8000:
        return ber(b"\x02", struct.pack("!H", v))
    return ber(b"\x02", b"\x00" + struct.pack("!H", v))


def domain_params(*vals):
    return ber(b"\x30", b"".join(ber_int(v) for v in vals))


def per_len(n):
    return bytes([n]) if n < 0x80 else struct.pack("!H", 0x8000 | n)


def utf16_fixed(text, size):
    raw = text.encode("utf-16-le")
    return raw + b"\x00" * (size - len(raw))


# Client core data: version, desktop size, colour depth, SAS, keyboard, build, name,
# keyboard type/subtype/function keys, IME file name.
core = struct.pack("<IHHHHII", 0x00080004, 1280, 800, 0xCA01, 0xAA03, 0x409, 19041)
core += utf16_fixed("WS-SAMPLE", 32) + struct.pack("<III", 4, 0, 12) + b"\x00" * 64
cs_core = struct.pack("<HH", 0xC001, len(core) + 4) + core
cs_security = struct.pack("<HHII", 0xC002, 12, 0, 0)
client_blocks = cs_core + cs_security
gcc_req = b"\x00\x08\x00\x10\x00\x01\xc0\x00Duca" + per_len(len(client_blocks)) + client_blocks
gcc_connect_data = b"\x00\x05\x00\x14\x7c\x00\x01" + per_len(len(gcc_req)) + gcc_req

target = domain_params(34, 2, 0, 1, 0, 1, 65535, 2)
minimum = domain_params(1, 1, 1, 1, 0, 1, 1056, 2)
maximum = domain_params(65535, 64535, 65535, 1, 0, 1, 65535, 2)
connect_initial = ber(b"\x7f\x65", ber(b"\x04", b"\x01") + ber(b"\x04", b"\x01") + ber(b"\x01", b"\xff") +
                      target + minimum + maximum + ber(b"\x04", gcc_connect_data))

sc_core = struct.pack("<HHII", 0x0C01, 12, 0x00080004, 0)
sc_net = struct.pack("<HHHH", 0x0C03, 8, 1003, 0)
sc_sec = struct.pack("<HHII", 0x0C02, 12, 0, 0)
server_blocks = sc_core + sc_net + sc_sec
gcc_rsp = b"\x00\x05\x00\x14\x7c\x00\x01\x14\x76\x0a\x01\x01\x00\x01\xc0\x00McDn" + \
    per_len(len(server_blocks)) + server_blocks
gcc_rsp = gcc_rsp[:7] + per_len(len(gcc_rsp) - 7) + gcc_rsp[7:]
connect_response = ber(b"\x7f\x66", ber(b"\x0a", b"\x00") + ber_int(0) + target + ber(b"\x04", gcc_rsp))

neg_req = b"Cookie: mstshash=alice\r\n" + struct.pack("<BBHI", 1, 0, 8, 0)
cr = tpkt(bytes([6 + len(neg_req), 0xE0, 0, 0, 0, 0, 0]) + neg_req)
neg_rsp = struct.pack("<BBHI", 2, 0, 8, 0)
cc = tpkt(bytes([6 + len(neg_rsp), 0xD0, 0, 0, 0x12, 0x34, 0]) + neg_rsp)

clock = Clock(step=0.004)
c = TcpConversation(CLIENT, SERVER, 50211, 3389, clock).open()
c.send("c", cr).send("s", cc)
c.send("c", x224_data(connect_initial)).send("s", x224_data(connect_response))
c.send("c", x224_data(b"\x04\x01\x00\x01\x00"))           # erect domain request
c.send("c", x224_data(b"\x28"))                           # attach user request
c.send("s", x224_data(b"\x2e\x00\x00\x06"))               # attach user confirm, user 1007
c.send("c", x224_data(b"\x38\x00\x06\x03\xef"))           # channel join request: user channel
c.send("s", x224_data(b"\x3e\x00\x00\x06\x03\xef\x03\xef"))
c.send("c", x224_data(b"\x38\x00\x06\x03\xeb"))           # channel join request: I/O channel
c.send("s", x224_data(b"\x3e\x00\x00\x06\x03\xeb\x03\xeb"))
c.send("c", x224_data(b"\x21\x80"))                       # disconnect provider ultimatum
c.close()
write(out_path("rdp.pcap"), c.packets)
