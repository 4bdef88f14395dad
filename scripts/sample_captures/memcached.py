#!/usr/bin/python3
"""A web application caching in memcached (text protocol): set, get hit, get miss, incr,
delete, an add that is refused because the key exists, and version."""
import sys, os
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from flowkit import Clock, TcpConversation, out_path, write

CLIENT, SERVER = "192.0.2.35", "198.51.100.35"
clock = Clock(step=0.002)
c = TcpConversation(CLIENT, SERVER, 51211, 11211, clock).open()
q = lambda t: c.send("c", t.encode())  # noqa: E731
s = lambda t: c.send("s", t.encode())  # noqa: E731
q("set session:4711 0 900 27\r\n{\"user\":\"alice\",\"cart\":3}\r\n")
s("STORED\r\n")
q("get session:4711\r\n")
s("VALUE session:4711 0 27\r\n{\"user\":\"alice\",\"cart\":3}\r\nEND\r\n")
q("get session:9999\r\n")
s("END\r\n")
q("set hits:home 0 0 2\r\n41\r\n")
s("STORED\r\n")
q("incr hits:home 1\r\n")
s("42\r\n")
q("add hits:home 0 0 1\r\n0\r\n")
s("NOT_STORED\r\n")
q("delete session:4711\r\n")
s("DELETED\r\n")
q("version\r\n")
s("VERSION 1.6.21\r\n")
c.close()
write(out_path("memcached.pcap"), c.packets)
