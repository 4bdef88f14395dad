#!/usr/bin/python3
"""A Bluetooth host stack bringing up a BR/EDR link, as seen on the HCI interface:
reset, connection to a remote device, an L2CAP channel for SDP over ACL, and the
disconnect. Written with the H4 direction pseudo-header (link type 201)."""
import struct
import sys, os
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from flowkit import Clock, stamp, out_path, write
from scapy.all import Raw
from scapy.layers.bluetooth import HCI_PHDR_Hdr

REMOTE = bytes.fromhex("665544332211")[::-1]   # 11:22:33:44:55:66 in air order
HANDLE = 0x000B
clock = Clock(step=0.005)
pkts = []


def frame(sent, h4_type, body, gap=None):
    p = HCI_PHDR_Hdr(direction=0 if sent else 1) / Raw(bytes([h4_type]) + body)
    pkts.append(stamp(p, clock, gap))


def cmd(ogf, ocf, params=b""):
    frame(True, 0x01, struct.pack("<HB", (ogf << 10) | ocf, len(params)) + params)


def evt(code, params):
    frame(False, 0x04, bytes([code, len(params)]) + params)


def acl(sent, l2cap_cid, payload):
    l2 = struct.pack("<HH", len(payload), l2cap_cid) + payload
    frame(sent, 0x02, struct.pack("<HH", HANDLE | 0x2000, len(l2)) + l2)


cmd(0x03, 0x0003)                                                   # Reset
evt(0x0E, bytes([1]) + struct.pack("<H", 0x0C03) + b"\x00")         # Command Complete
cmd(0x04, 0x0009)                                                   # Read BD_ADDR
evt(0x0E, bytes([1]) + struct.pack("<H", 0x1009) + b"\x00" + bytes.fromhex("aabbccddeeff"))
# Create Connection to 11:22:33:44:55:66
cmd(0x01, 0x0005, REMOTE + struct.pack("<HBBHB", 0xCC18, 1, 0, 0, 1))
evt(0x0F, bytes([0x00, 1]) + struct.pack("<H", 0x0405))             # Command Status
evt(0x03, b"\x00" + struct.pack("<H", HANDLE) + REMOTE + bytes([1, 0]), )  # Connection Complete
# L2CAP signalling on CID 1: connection request for SDP (PSM 1), response, configuration
acl(True, 0x0001, bytes([0x02, 1]) + struct.pack("<HHH", 4, 0x0001, 0x0040))
acl(False, 0x0001, bytes([0x03, 1]) + struct.pack("<HHHHH", 8, 0x0041, 0x0040, 0, 0))
acl(True, 0x0001, bytes([0x04, 2]) + struct.pack("<HHH", 4, 0x0041, 0))
acl(False, 0x0001, bytes([0x05, 2]) + struct.pack("<HHHH", 6, 0x0040, 0, 0))
acl(False, 0x0001, bytes([0x04, 3]) + struct.pack("<HHH", 4, 0x0040, 0))
acl(True, 0x0001, bytes([0x05, 3]) + struct.pack("<HHHH", 6, 0x0041, 0, 0))
# SDP service search for the serial port service class (0x1101) on the new channel
sdp_req = bytes([0x02]) + struct.pack(">HH", 1, 8) + bytes([0x35, 0x03, 0x19, 0x11, 0x01]) + struct.pack(">H", 8) + b"\x00"
acl(True, 0x0041, sdp_req)
sdp_rsp = bytes([0x03]) + struct.pack(">HH", 1, 9) + struct.pack(">HH", 1, 1) + struct.pack(">I", 0x00010003) + b"\x00"
acl(False, 0x0040, sdp_rsp)
# Close the channel and the link
acl(True, 0x0001, bytes([0x06, 4]) + struct.pack("<HHH", 4, 0x0041, 0x0040))
acl(False, 0x0001, bytes([0x07, 4]) + struct.pack("<HHH", 4, 0x0041, 0x0040))
cmd(0x01, 0x0006, struct.pack("<HB", HANDLE, 0x13))                 # Disconnect, remote user terminated
evt(0x0F, bytes([0x00, 1]) + struct.pack("<H", 0x0406))
evt(0x05, b"\x00" + struct.pack("<H", HANDLE) + bytes([0x16]))      # Disconnection Complete
write(out_path("bluetooth.pcap"), pkts, linktype=201)
