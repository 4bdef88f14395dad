#!/usr/bin/python3
"""An OpenFlow 1.3 switch connecting to its controller: hello, features, a table-miss
flow, a packet-in answered by a flow-mod and packet-out, and an echo keep-alive."""
import sys, os
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from flowkit import Clock, TcpConversation, out_path, write
from scapy.all import Ether, IP, ICMP
from scapy.contrib.openflow3 import (OFPTHello, OFPTFeaturesRequest, OFPTFeaturesReply, OFPTFlowMod,
                                     OFPTPacketIn, OFPTPacketOut, OFPTEchoRequest, OFPTEchoReply,
                                     OFPMatch, OFBEthType, OFPITApplyActions, OFPATOutput,
                                     OFBInPort)

SWITCH, CONTROLLER = "192.0.2.60", "198.51.100.100"
clock = Clock(step=0.005)
c = TcpConversation(SWITCH, CONTROLLER, 45001, 6653, clock).open()
c.send("c", bytes(OFPTHello(xid=1)))
c.send("s", bytes(OFPTHello(xid=11)))
c.send("s", bytes(OFPTFeaturesRequest(xid=12)))
c.send("c", bytes(OFPTFeaturesReply(xid=12, datapath_id=0x0000000000000A01, n_buffers=256, n_tables=254,
                                    capabilities=0x4F)))
miss = OFPTFlowMod(xid=13, table_id=0, priority=0, match=OFPMatch(oxm_fields=[]),
                   instructions=[OFPITApplyActions(actions=[OFPATOutput(port=0xFFFFFFFD, max_len=0xFFFF)])])
c.send("s", bytes(miss))
frame = bytes(Ether(src="02:00:00:00:01:01", dst="02:00:00:00:01:02") /
              IP(src="192.0.2.101", dst="192.0.2.102", id=0) / ICMP(id=1, seq=1))
c.send("c", bytes(OFPTPacketIn(xid=0, buffer_id=0xFFFFFFFF, reason=0, table_id=0,
                               match=OFPMatch(oxm_fields=[OFBInPort(in_port=1)]), data=frame)), gap=1.0)
flow = OFPTFlowMod(xid=14, table_id=0, priority=100, idle_timeout=30,
                   match=OFPMatch(oxm_fields=[OFBInPort(in_port=1), OFBEthType(eth_type=0x0800)]),
                   instructions=[OFPITApplyActions(actions=[OFPATOutput(port=2)])])
c.send("s", bytes(flow))
c.send("s", bytes(OFPTPacketOut(xid=15, buffer_id=0xFFFFFFFF, in_port=1,
                                actions=[OFPATOutput(port=2)], data=frame)))
c.send("s", bytes(OFPTEchoRequest(xid=16)), gap=5.0)
c.send("c", bytes(OFPTEchoReply(xid=16)))
c.close()
write(out_path("open-flow.pcap"), c.packets)
