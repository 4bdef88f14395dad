#!/usr/bin/python3
"""A Zigbee light joining a coordinator, over the air: beacon request and beacon,
MAC association, the device announcement, and the coordinator switching the light
on with ZCL On/Off, acknowledged at MAC and APS level. Frames are not secured, so
the network and application layers can be read."""
import sys, os
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from flowkit import Clock, stamp, out_path, write
from scapy.layers.dot15d4 import (Dot15d4FCS, Dot15d4Cmd, Dot15d4CmdAssocReq, Dot15d4CmdAssocResp, Dot15d4Beacon,
                                  Dot15d4Data)
from scapy.layers.zigbee import ZigBeeBeacon, ZigbeeNWK, ZigbeeAppDataPayload, ZigbeeClusterLibrary
from scapy.all import Raw

PAN = 0x1A2B
COORD16, LIGHT16 = 0x0000, 0x4F21
COORD64, LIGHT64 = 0x00124B0001020304, 0x00124B00A1B2C3D4
EXT_PAN = 0x00124B000000ABCD
clock = Clock(step=0.004)
pkts = []
seq = [0]


def mac(fcf_type, **kw):
    seq[0] = (seq[0] + 1) & 0xFF
    return Dot15d4FCS(fcf_frametype=fcf_type, seqnum=seq[0], **kw)


def air(p, gap=None):
    pkts.append(stamp(p, clock, gap))


def ack(s):
    air(Dot15d4FCS(fcf_frametype=2, seqnum=s))


# Beacon request, broadcast
air(mac(3, fcf_destaddrmode=2, fcf_srcaddrmode=0, fcf_panidcompress=0) /
    Dot15d4Cmd(dest_panid=0xFFFF, dest_addr=0xFFFF, cmd_id=7))
# Beacon from the coordinator with the Zigbee beacon payload
air(mac(0, fcf_srcaddrmode=2, fcf_destaddrmode=0) /
    Dot15d4Beacon(src_panid=PAN, src_addr=COORD16, sf_sforder=15, sf_beaconorder=15, sf_assocpermit=1,
                  sf_pancoord=1, sf_battlifeextend=0, sf_finalcapslot=15) /
    ZigBeeBeacon(proto_id=0, nwkc_protocol_version=2, stack_profile=2, end_device_capacity=1,
                 router_capacity=1, device_depth=0, extended_pan_id=EXT_PAN, tx_offset=0xFFFFFF,
                 update_id=0))
# Association request (light, by its extended address) and the MAC acknowledgement
assoc = mac(3, fcf_destaddrmode=2, fcf_srcaddrmode=3, fcf_panidcompress=0, fcf_ackreq=1) / \
    Dot15d4Cmd(dest_panid=PAN, dest_addr=COORD16, src_panid=0xFFFF, src_addr=LIGHT64, cmd_id=1) / \
    Dot15d4CmdAssocReq(allocate_address=1, receiver_on_when_idle=1, power_source=1, device_type=1)
air(assoc, gap=0.2)
ack(seq[0])
# Association response with the short address
resp = mac(3, fcf_destaddrmode=3, fcf_srcaddrmode=3, fcf_panidcompress=1, fcf_ackreq=1) / \
    Dot15d4Cmd(dest_panid=PAN, dest_addr=LIGHT64, src_addr=COORD64, cmd_id=2) / \
    Dot15d4CmdAssocResp(short_address=LIGHT16, association_status=0)
air(resp, gap=0.3)
ack(seq[0])


def nwk_data(src, dst, mac_dst, aps, radius=30, nwk_seq=1, ackreq=1):
    return (mac(1, fcf_destaddrmode=2, fcf_srcaddrmode=2, fcf_panidcompress=1, fcf_ackreq=ackreq) /
            Dot15d4Data(dest_panid=PAN, dest_addr=mac_dst, src_addr=src) /
            ZigbeeNWK(frametype=0, proto_version=2, discover_route=1, destination=dst, source=src, radius=radius,
                      seqnum=nwk_seq) / aps)


# ZDO Device_annce, broadcast to all rx-on-when-idle devices
annce = bytes([0x81]) + LIGHT16.to_bytes(2, "little") + LIGHT64.to_bytes(8, "little") + bytes([0x8E])
air(nwk_data(LIGHT16, 0xFFFD, 0xFFFF, ZigbeeAppDataPayload(frame_control=0, delivery_mode=2, dst_endpoint=0,
                                                           cluster=0x0013, profile=0x0000, src_endpoint=0,
                                                           counter=1) / Raw(annce), nwk_seq=1, ackreq=0), gap=0.1)
# ZCL On (cluster 0x0006, command 0x01) from the coordinator to the light, with APS ack request
zcl = ZigbeeClusterLibrary(zcl_frametype=1, disable_default_response=0, transaction_sequence=5, command_identifier=1)
on = ZigbeeAppDataPayload(frame_control=4, delivery_mode=0, dst_endpoint=1, cluster=0x0006,
                          profile=0x0104, src_endpoint=1, counter=7) / zcl
air(nwk_data(COORD16, LIGHT16, LIGHT16, on, nwk_seq=40), gap=2.0)
ack(seq[0])
# APS acknowledgement and the ZCL default response from the light
aps_ack = ZigbeeAppDataPayload(frame_control=0, aps_frametype=2, delivery_mode=0, dst_endpoint=1, cluster=0x0006, profile=0x0104,
                               src_endpoint=1, counter=7)
air(nwk_data(LIGHT16, COORD16, COORD16, aps_ack, nwk_seq=2))
ack(seq[0])
default_rsp = ZigbeeAppDataPayload(frame_control=0, delivery_mode=0, dst_endpoint=1, cluster=0x0006, profile=0x0104, src_endpoint=1,
                                   counter=2) / ZigbeeClusterLibrary(zcl_frametype=0, direction=1,
                                                                     disable_default_response=1,
                                                                     transaction_sequence=5,
                                                                     command_identifier=0x0B) / Raw(b"\x01\x00")
air(nwk_data(LIGHT16, COORD16, COORD16, default_rsp, nwk_seq=3))
ack(seq[0])
write(out_path("zigbee.pcap"), pkts, linktype=195)
