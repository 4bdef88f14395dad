#!/usr/bin/python3
"""A whole SCTP association: setup, data on two streams, a heartbeat, a graceful
shutdown, and a second association refused with ABORT."""
import sys, os
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from flowkit import Clock, SctpAssociation, l3, stamp, out_path, write
from scapy.layers.sctp import SCTP, SCTPChunkInit, SCTPChunkAbort

CLIENT, SERVER = "192.0.2.70", "198.51.100.70"
clock = Clock(step=0.002)
a = SctpAssociation(CLIENT, SERVER, 40000, 5000, clock).open()
a.send("c", b"hello on stream 0", ppid=0, sid=0)
a.send("s", b"welcome", ppid=0, sid=0)
a.send("c", b"bulk record 1", ppid=0, sid=1)
a.send("c", b"bulk record 2", ppid=0, sid=1)
a.heartbeat("s", gap=2.0)
a.close()
pkts = a.packets
# A second client tries port 5001, where nothing listens: the server aborts.
init = l3("192.0.2.71", SERVER) / SCTP(sport=36500, dport=5001, tag=0) / \
    SCTPChunkInit(init_tag=0x0BADCAFE, a_rwnd=106496, n_out_streams=2, n_in_streams=2, init_tsn=1)
pkts.append(stamp(init, clock, 1.0))
abort = l3(SERVER, "192.0.2.71") / SCTP(sport=5001, dport=36500, tag=0x0BADCAFE) / SCTPChunkAbort()
pkts.append(stamp(abort, clock))
write(out_path("sctp.pcap"), pkts)
