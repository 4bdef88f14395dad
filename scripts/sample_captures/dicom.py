#!/usr/bin/python3
"""DICOM upper layer on port 104: a modality associates with the PACS for the
Verification service, sends C-ECHO and gets success, releases the association; a
second association to an unknown AE title is rejected."""
import struct
import sys, os
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from flowkit import Clock, TcpConversation, out_path, write

MODALITY, PACS = "192.0.2.75", "198.51.100.75"
APP_CONTEXT = "1.2.840.10008.3.1.1.1"
VERIFICATION = "1.2.840.10008.1.1"
IMPLICIT_LE = "1.2.840.10008.1.2"
IMPL_UID = "2.25.314159265358979323846264338327950288"   # a UUID-derived UID made for this sample


def uid(u):
    b = u.encode()
    return b + (b"\x00" if len(b) % 2 else b"")


def item(t, body):
    return struct.pack("!BBH", t, 0, len(body)) + body


def ae(title):
    return title.encode().ljust(16)


def associate(pdu_type, called, calling, pc_item):
    user_info = item(0x50, item(0x51, struct.pack("!I", 16384)) + item(0x52, uid(IMPL_UID)) +
                     item(0x55, b"SAMPLE_1"))
    body = struct.pack("!HH", 1, 0) + ae(called) + ae(calling) + b"\x00" * 32 + item(0x10, uid(APP_CONTEXT)) + \
        pc_item + user_info
    return struct.pack("!BBI", pdu_type, 0, len(body)) + body


def element(group, elem, value):
    return struct.pack("<HHI", group, elem, len(value)) + value


def command(elems):
    body = b"".join(elems)
    return element(0, 0, struct.pack("<I", len(body))) + body


def p_data(pc_id, dataset):
    pdv = struct.pack("!IBB", len(dataset) + 2, pc_id, 0x03) + dataset
    return struct.pack("!BBI", 4, 0, len(pdv)) + pdv


rq_pc = item(0x20, bytes([1, 0, 0, 0]) + item(0x30, uid(VERIFICATION)) + item(0x40, uid(IMPLICIT_LE)))
ac_pc = item(0x21, bytes([1, 0, 0, 0]) + item(0x40, uid(IMPLICIT_LE)))
echo_rq = command([element(0, 0x0002, uid(VERIFICATION)), element(0, 0x0100, struct.pack("<H", 0x0030)),
                   element(0, 0x0110, struct.pack("<H", 1)), element(0, 0x0800, struct.pack("<H", 0x0101))])
echo_rsp = command([element(0, 0x0002, uid(VERIFICATION)), element(0, 0x0100, struct.pack("<H", 0x8030)),
                    element(0, 0x0120, struct.pack("<H", 1)), element(0, 0x0800, struct.pack("<H", 0x0101)),
                    element(0, 0x0900, struct.pack("<H", 0x0000))])
release_rq = struct.pack("!BBII", 5, 0, 4, 0)
release_rp = struct.pack("!BBII", 6, 0, 4, 0)

clock = Clock(step=0.005)
c = TcpConversation(MODALITY, PACS, 50104, 104, clock).open()
c.send("c", associate(1, "PACS_MAIN", "CT_SCANNER_1", rq_pc))
c.send("s", associate(2, "PACS_MAIN", "CT_SCANNER_1", ac_pc))
c.send("c", p_data(1, echo_rq))
c.send("s", p_data(1, echo_rsp))
c.send("c", release_rq).send("s", release_rp)
c.close(first="s")
r = TcpConversation(MODALITY, PACS, 50105, 104, clock).open()
r.send("c", associate(1, "PACS_OLD", "CT_SCANNER_1", rq_pc), gap=1.0)
r.send("s", struct.pack("!BBIBBBB", 3, 0, 4, 0, 1, 1, 7))      # rejected permanent, user, called AE unknown
r.close(first="s")
write(out_path("dicom.pcap"), c.packets + r.packets)
