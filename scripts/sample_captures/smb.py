#!/usr/bin/python3
"""A Windows-style file client: SMB1 negotiate upgraded to SMB2, SMB2 negotiate, a guest
session setup, tree connect to a share, open and read a file, a failed open, close,
tree disconnect and logoff, all over NetBIOS session service on port 445."""
import struct
import sys, os
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from flowkit import Clock, TcpConversation, out_path, write

CLIENT, SERVER = "192.0.2.45", "198.51.100.45"
SESSION, TREE = 0x0000100000000041, 0x00000005
FILE_ID = bytes(range(0x30, 0x40))
FILETIME = 134116000000000000                     # a fixed Windows FILETIME in 2026


def nbss(payload):
    return struct.pack("!I", len(payload)) + payload


def smb1_negotiate():
    dialects = b"".join(b"\x02" + d + b"\x00" for d in (b"NT LM 0.12", b"SMB 2.002", b"SMB 2.???"))
    head = b"\xffSMB" + struct.pack("<BIBH", 0x72, 0, 0x18, 0xC853) + b"\x00" * 12 + struct.pack("<HHHH", 0, 0xFEFF,
                                                                                               0, 0)
    return nbss(head + b"\x00" + struct.pack("<H", len(dialects)) + dialects)


class Mid:
    n = 0


def smb2(cmd, body, response=False, status=0, tree=0, session=0, mid=None):
    if mid is None:
        mid = Mid.n
        if not response:
            Mid.n += 1
    flags = 1 if response else 0
    head = b"\xfeSMB" + struct.pack("<HHIHHIIQIIQ", 64, 1, status, cmd, 1 if not response else 32, flags, 0, mid,
                                    0xFEFF, tree, session) + b"\x00" * 16
    return nbss(head + body)


def utf16(s):
    return s.encode("utf-16-le")


def negotiate_response(dialect):
    return struct.pack("<HHHH", 65, 1, dialect, 0) + bytes(range(0xA0, 0xB0)) + \
        struct.pack("<IIIIQQHHI", 0x7, 8388608, 8388608, 8388608, FILETIME, 0, 0x80, 0, 0) + b"\x00"


clock = Clock(step=0.002)
c = TcpConversation(CLIENT, SERVER, 50445, 445, clock).open()
c.send("c", smb1_negotiate())
c.send("s", smb2(0, negotiate_response(0x02FF), response=True, mid=0))
neg = struct.pack("<HHHHI", 36, 2, 1, 0, 0x7) + bytes(range(0xC0, 0xD0)) + struct.pack("<QHH", 0, 0x0202, 0x0210)
Mid.n = 1
c.send("c", smb2(0, neg))
c.send("s", smb2(0, negotiate_response(0x0210), response=True, mid=1))
c.send("c", smb2(1, struct.pack("<HBBIIHHQ", 25, 0, 1, 0, 0, 0x58, 0, 0) + b"\x00"))
c.send("s", smb2(1, struct.pack("<HHHH", 9, 1, 0x48, 0) + b"\x00", response=True, session=SESSION, mid=2))
path = utf16("\\\\198.51.100.45\\public")
c.send("c", smb2(3, struct.pack("<HHHH", 9, 0, 0x48, len(path)) + path, session=SESSION))
c.send("s", smb2(3, struct.pack("<HBBIII", 16, 1, 0, 0, 0, 0x001F01FF), response=True, tree=TREE,
                 session=SESSION, mid=3))


def create(name):
    n = utf16(name)
    return struct.pack("<HBBIQQIIIIIHHII", 57, 0, 0, 2, 0, 0, 0x00120089, 0, 1, 1, 0x40, 0x78, len(n), 0, 0) + n


c.send("c", smb2(5, create("reports\\q1.txt"), tree=TREE, session=SESSION))
c.send("s", smb2(5, struct.pack("<HBBIQQQQQQII", 89, 0, 0, 1, FILETIME, FILETIME, FILETIME, FILETIME, 4096, 31,
                                0x20, 0) + FILE_ID + struct.pack("<II", 0, 0), response=True, tree=TREE,
                 session=SESSION, mid=4))
c.send("c", smb2(8, struct.pack("<HBBIQ", 49, 0x50, 0, 65536, 0) + FILE_ID + struct.pack("<IIIHH", 1, 0, 0, 0, 0) +
                 b"\x00", tree=TREE, session=SESSION))
data = b"Q1 revenue grew by 4 percent.\r\n"
c.send("s", smb2(8, struct.pack("<HBBIII", 17, 0x50, 0, len(data), 0, 0) + data, response=True, tree=TREE,
                 session=SESSION, mid=5))
c.send("c", smb2(5, create("reports\\q5.txt"), tree=TREE, session=SESSION))
c.send("s", smb2(5, struct.pack("<HBBI", 9, 0, 0, 0) + b"\x00", response=True, status=0xC0000034, tree=TREE,
                 session=SESSION, mid=6))
c.send("c", smb2(6, struct.pack("<HHI", 24, 0, 0) + FILE_ID, tree=TREE, session=SESSION))
c.send("s", smb2(6, struct.pack("<HHIQQQQQQI", 60, 0, 0, 0, 0, 0, 0, 0, 0, 0), response=True, tree=TREE,
                 session=SESSION, mid=7))
c.send("c", smb2(4, struct.pack("<HH", 4, 0), tree=TREE, session=SESSION))
c.send("s", smb2(4, struct.pack("<HH", 4, 0), response=True, tree=TREE, session=SESSION, mid=8))
c.send("c", smb2(2, struct.pack("<HH", 4, 0), session=SESSION))
c.send("s", smb2(2, struct.pack("<HH", 4, 0), response=True, session=SESSION, mid=9))
c.close()
write(out_path("smb.pcap"), c.packets)
