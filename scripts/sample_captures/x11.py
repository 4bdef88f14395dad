#!/usr/bin/python3
"""An X11 client connecting to a display: setup, an atom lookup, creating and mapping
a window, the Expose event, an input-focus query and the disconnect."""
import struct
import sys, os
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from flowkit import Clock, TcpConversation, out_path, write

CLIENT, SERVER = "192.0.2.50", "198.51.100.90"


def pad(b):
    return b + b"\x00" * ((4 - len(b) % 4) % 4)


setup_req = struct.pack("<BxHHHHxx", ord("l"), 11, 0, 0, 0)

vendor = pad(b"Sample X Server")
formats = struct.pack("<BBB5x", 24, 32, 32)
visual = struct.pack("<IBBHIIIxxxx", 0x21, 4, 8, 256, 0xFF0000, 0x00FF00, 0x0000FF)
depth = struct.pack("<BxHxxxx", 24, 1) + visual
screen = struct.pack("<IIIIIHHHHHHIBBBB", 0x1E2, 0x20, 0xFFFFFF, 0, 0, 1280, 800, 338, 211, 1, 1, 0x21, 0, 0,
                     24, 1) + depth
body = struct.pack("<IIIIHHBBBBBBBBxxxx", 12101004, 0x04000000, 0x001FFFFF, 256, len(b"Sample X Server"), 65535,
                   1, 1, 0, 0, 32, 32, 8, 255) + vendor + formats + screen
setup_reply = struct.pack("<BxHHH", 1, 11, 0, len(body) // 4) + body

name = b"WM_PROTOCOLS"
intern_atom = struct.pack("<BBHHxx", 16, 0, 2 + len(pad(name)) // 4, len(name)) + pad(name)
atom_reply = struct.pack("<BxHII20x", 1, 1, 0, 0x11F)
WID = 0x04000001
create_window = struct.pack("<BBHIIhhHHHHII", 1, 24, 9, WID, 0x1E2, 10, 10, 400, 300, 1, 1, 0, 0x800) + \
    struct.pack("<I", 0x8000)  # event mask: Exposure
map_window = struct.pack("<BxHI", 8, 2, WID)
expose = struct.pack("<BxHIHHHHH14x", 12, 3, WID, 0, 0, 400, 300, 0)
focus = struct.pack("<BxH", 43, 1)
focus_reply = struct.pack("<BBHII20x", 1, 2, 4, 0, WID)

clock = Clock(step=0.002)
c = TcpConversation(CLIENT, SERVER, 40600, 6000, clock).open()
c.send("c", setup_req).send("s", setup_reply)
c.send("c", intern_atom).send("s", atom_reply)
c.send("c", create_window + map_window)
c.send("s", expose)
c.send("c", focus).send("s", focus_reply)
c.close()
write(out_path("x11.pcap"), c.packets)
