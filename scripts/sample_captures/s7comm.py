#!/usr/bin/python3
"""An engineering station talking S7comm to a PLC over ISO-on-TCP (COTP on port 102):
connection, setup communication, reading and writing a data block, a read of a data
block that does not exist, and the COTP disconnect."""
import struct
import sys, os
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from flowkit import Clock, TcpConversation, cotp_cr, cotp_cc, s7, s7_setup, s7_any, tpkt, out_path, write

STATION, PLC = "192.0.2.150", "198.51.100.150"
clock = Clock(step=0.01)
c = TcpConversation(STATION, PLC, 50150, 102, clock).open()
c.send("c", cotp_cr()).send("s", cotp_cc())
c.send("c", s7_setup(0x0200)).send("s", s7_setup(0x0200, ack=True))
# Read DB1.DBB0, 4 bytes
c.send("c", s7(1, 0x0201, bytes([0x04, 1]) + s7_any(1, 0, 4)))
c.send("s", s7(3, 0x0201, bytes([0x04, 1]), bytes([0xFF, 0x04, 0x00, 0x20, 0x00, 0xD7, 0x00, 0xB4])))
# Write DB1.DBB4, 2 bytes
c.send("c", s7(1, 0x0202, bytes([0x05, 1]) + s7_any(1, 4, 2), bytes([0x00, 0x04, 0x00, 0x10, 0x01, 0x2C])),
       gap=1.0)
c.send("s", s7(3, 0x0202, bytes([0x05, 1]), bytes([0xFF])))
# Read DB99, which the PLC does not have: item return code 0x0A (object does not exist)
c.send("c", s7(1, 0x0203, bytes([0x04, 1]) + s7_any(99, 0, 2)), gap=1.0)
c.send("s", s7(3, 0x0203, bytes([0x04, 1]), bytes([0x0A, 0x00, 0x00, 0x00])))
# COTP disconnect request and confirm
c.send("c", tpkt(bytes([6, 0x80, 0x00, 0x44, 0x00, 0x01, 0x00])), gap=1.0)
c.send("s", tpkt(bytes([6, 0xC0, 0x00, 0x01, 0x00, 0x44, 0x00])))
c.close()
write(out_path("s7comm.pcap"), c.packets)
