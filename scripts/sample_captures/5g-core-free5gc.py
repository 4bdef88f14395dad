#!/usr/bin/python3
# Writes samples/5g-core-free5gc/free5gc.pcap: the service-based and user-plane side of a
# 5G registration and PDU session: the AMF, AUSF, UDM and SMF calling each other over
# HTTP/2, the SMF setting up the UPF over PFCP, and the first N3 GTP-U packets.
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import sbi_core  # noqa: E402

sbi_core.write(os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'samples', '5g-core-free5gc', 'free5gc.pcap'),
               'imsi-001010000000001', with_pcf=False)
