#!/usr/bin/python3
# Writes samples/is-is/isis.pcap: two level-2 IS-IS routers on a LAN: hellos, then CSNPs,
# a PSNP asking for a missing LSP, and the LSP itself. Fixed values: every run writes the
# same bytes.
import os
from scapy.all import LLC, Dot3, wrpcap
from scapy.contrib.isis import (ISIS_CommonHdr, ISIS_L2_LAN_Hello, ISIS_L2_CSNP, ISIS_L2_PSNP, ISIS_L2_LSP, ISIS_AreaTlv,
                                ISIS_AreaEntry, ISIS_LspEntryTlv, ISIS_LspEntry, ISIS_IsNeighbourTlv, ISIS_ExtendedIpReachabilityTlv,
                                ISIS_ExtendedIpPrefix, ISIS_DynamicHostnameTlv)

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'samples', 'is-is', 'isis.pcap')
R1, R2, ALL_L2 = '02:00:00:00:00:01', '02:00:00:00:00:02', '01:80:c2:00:00:15'
T0 = 1704103200.0
packets = []

def add(src, pdu):
    p = Dot3(src=src, dst=ALL_L2) / LLC(dsap=0xfe, ssap=0xfe, ctrl=3) / ISIS_CommonHdr() / pdu
    p.time = T0 + len(packets) * 0.5
    packets.append(p)

area = ISIS_AreaTlv(areas=[ISIS_AreaEntry(areaid='49.0001')])
add(R1, ISIS_L2_LAN_Hello(circuittype='L2', sourceid='1921.6800.2001', holdingtime=30, priority=64, lanid='1921.6800.2001.01', tlvs=[area]))
add(R2, ISIS_L2_LAN_Hello(circuittype='L2', sourceid='1921.6800.2002', holdingtime=30, priority=64, lanid='1921.6800.2001.01',
                          tlvs=[area, ISIS_IsNeighbourTlv(neighbours=[R1])]))
add(R1, ISIS_L2_LAN_Hello(circuittype='L2', sourceid='1921.6800.2001', holdingtime=30, priority=64, lanid='1921.6800.2001.01',
                          tlvs=[area, ISIS_IsNeighbourTlv(neighbours=[R2])]))
add(R1, ISIS_L2_CSNP(sourceid='1921.6800.2001.00', tlvs=[ISIS_LspEntryTlv(entries=[ISIS_LspEntry(lspid='1921.6800.2001.00-00', lifetime=1200, seqnum=3)])]))
add(R2, ISIS_L2_PSNP(sourceid='1921.6800.2002.00', tlvs=[ISIS_LspEntryTlv(entries=[ISIS_LspEntry(lspid='1921.6800.2001.00-00', lifetime=0, seqnum=0)])]))
add(R1, ISIS_L2_LSP(lifetime=1200, lspid='1921.6800.2001.00-00', seqnum=3, tlvs=[
    ISIS_DynamicHostnameTlv(hostname='r1'), ISIS_ExtendedIpReachabilityTlv(pfxs=[ISIS_ExtendedIpPrefix(metric=10, pfx='198.51.100.0/24')])]))
wrpcap(OUT, packets)
