#!/usr/bin/python3
"""A plant-floor controller network: an HMI polling a PLC with Modbus/TCP (reads,
a write and an exception), discovering an EtherNet/IP adapter and reading its
product name with CIP, and reading a data block from an S7 PLC."""
import struct
import sys, os
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from flowkit import (Clock, TcpConversation, udp, cotp_cr, cotp_cc, s7, s7_setup, s7_any, out_path, write)

HMI, PLC, ADAPTER, S7PLC = "192.0.2.140", "198.51.100.141", "198.51.100.142", "198.51.100.143"
clock = Clock(step=0.01)
pkts = []


def mbap(tid, unit, pdu):
    return struct.pack("!HHHB", tid, 0, len(pdu) + 1, unit) + pdu


m = TcpConversation(HMI, PLC, 50502, 502, clock).open()
m.send("c", mbap(1, 1, struct.pack("!BHH", 3, 0, 4)))                         # read holding registers
m.send("s", mbap(1, 1, bytes([3, 8]) + struct.pack("!HHHH", 215, 180, 0, 1)))
m.send("c", mbap(2, 1, struct.pack("!BHH", 1, 0, 10)))                         # read coils
m.send("s", mbap(2, 1, bytes([1, 2, 0b00100101, 0b00000010])))
m.send("c", mbap(3, 1, struct.pack("!BHH", 6, 2, 1)))                          # write single register
m.send("s", mbap(3, 1, struct.pack("!BHH", 6, 2, 1)))
m.send("c", mbap(4, 1, struct.pack("!BHH", 4, 900, 2)))                        # read input registers
m.send("s", mbap(4, 1, bytes([0x84, 0x02])))                                   # exception: illegal address
m.close()
pkts += m.packets


def enip(cmd, session, data, context=b"\x00" * 8):
    return struct.pack("<HHII", cmd, len(data), session, 0) + context + struct.pack("<I", 0) + data


# ListIdentity broadcast and the adapter's answer
pkts.append(udp(HMI, "198.51.100.255", 44818, 44818, enip(0x63, 0, b""), clock, 0.5))
name = b"Sample Adapter"
ident = (struct.pack("<H", 1) + struct.pack(">HH", 2, 44818) + bytes(map(int, ADAPTER.split("."))) + b"\x00" * 8 +
         struct.pack("<HHHBBHIB", 1, 12, 101, 3, 2, 0x0030, 0x12345678, len(name)) + name + b"\x03")
pkts.append(udp(ADAPTER, HMI, 44818, 44818, enip(0x63, 0, struct.pack("<HHH", 1, 0x0C, len(ident)) + ident), clock))
SESSION = 0x00010203
e = TcpConversation(HMI, ADAPTER, 50818, 44818, clock).open()
e.send("c", enip(0x65, 0, struct.pack("<HH", 1, 0)))
e.send("s", enip(0x65, SESSION, struct.pack("<HH", 1, 0)))
cip_req = bytes([0x0E, 3, 0x20, 0x01, 0x24, 0x01, 0x30, 0x07])                # Get_Attribute_Single 1/1/7
cip_rsp = bytes([0x8E, 0, 0, 0, len(name)]) + name


def rr(cip):
    return struct.pack("<IHH", 0, 10, 2) + struct.pack("<HH", 0, 0) + struct.pack("<HH", 0xB2, len(cip)) + cip


e.send("c", enip(0x6F, SESSION, rr(cip_req)))
e.send("s", enip(0x6F, SESSION, rr(cip_rsp)))
e.send("c", enip(0x66, SESSION, b""), ack=False)
e.close()
pkts += e.packets

s = TcpConversation(HMI, S7PLC, 50102, 102, clock).open()
s.send("c", cotp_cr()).send("s", cotp_cc())
s.send("c", s7_setup(0x0100)).send("s", s7_setup(0x0100, ack=True))
s.send("c", s7(1, 0x0101, bytes([0x04, 1]) + s7_any(1, 0, 4)))
s.send("s", s7(3, 0x0101, bytes([0x04, 1]), bytes([0xFF, 0x04, 0x00, 0x20, 0x00, 0xD7, 0x00, 0xB4])))
s.close()
pkts += s.packets
write(out_path("modbus.pcap"), pkts)
