#!/usr/bin/python3
"""A POP3 client fetching and deleting its two messages."""
import sys, os
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from flowkit import Clock, TcpConversation, out_path, write

CLIENT, SERVER = "192.0.2.32", "198.51.100.25"
clock = Clock(step=0.02)
c = TcpConversation(CLIENT, SERVER, 51200, 110, clock).open()
s = lambda t: c.send("s", t.encode())  # noqa: E731
q = lambda t: c.send("c", t.encode())  # noqa: E731
s("+OK POP3 server ready\r\n")
q("CAPA\r\n")
s("+OK Capability list follows\r\nUSER\r\nUIDL\r\nTOP\r\n.\r\n")
q("USER alice\r\n")
s("+OK\r\n")
q("PASS sample-password\r\n")
s("+OK Logged in.\r\n")
q("STAT\r\n")
s("+OK 2 320\r\n")
q("LIST\r\n")
s("+OK 2 messages:\r\n1 180\r\n2 140\r\n.\r\n")
q("RETR 1\r\n")
s("+OK 180 octets\r\nFrom: bob@example.net\r\nTo: alice@example.net\r\nSubject: Lunch\r\n\r\nNoon at the usual place?\r\n.\r\n")
q("DELE 1\r\n")
s("+OK Marked to be deleted.\r\n")
q("RETR 9\r\n")
s("-ERR There's no message 9.\r\n")
q("QUIT\r\n")
s("+OK Logging out, messages deleted.\r\n")
c.close(first="s")
write(out_path("pop3.pcap"), c.packets)
