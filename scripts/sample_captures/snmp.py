#!/usr/bin/python3
# Writes samples/snmp/snmp.pcap: a manager gets, walks and sets values on an agent and
# receives a trap. Fixed request ids and times: every run writes the same bytes.
import os
from scapy.all import (ASN1_OID, IP, SNMP, UDP, Ether, SNMPget, SNMPnext, SNMPresponse, SNMPset, SNMPtrapv2, SNMPvarbind,
                       ASN1_STRING, ASN1_INTEGER, ASN1_TIME_TICKS, wrpcap)

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'samples', 'snmp', 'snmp.pcap')
MANAGER, AGENT = '192.0.2.10', '192.0.2.20'
T0 = 1704103200.0
packets = []

def add(src, dst, sport, dport, pdu, community='public'):
    p = Ether(src='02:00:00:00:00:10', dst='02:00:00:00:00:20') / IP(src=src, dst=dst, id=len(packets) + 1) / UDP(
        sport=sport, dport=dport) / SNMP(version=1, community=community, PDU=pdu)
    p.time = T0 + len(packets) * 0.1
    packets.append(p)

SYSDESCR, SYSNAME = '1.3.6.1.2.1.1.1.0', '1.3.6.1.2.1.1.5.0'
add(MANAGER, AGENT, 50161, 161, SNMPget(id=1001, varbindlist=[SNMPvarbind(oid=ASN1_OID(SYSDESCR))]))
add(AGENT, MANAGER, 161, 50161, SNMPresponse(id=1001, varbindlist=[SNMPvarbind(oid=ASN1_OID(SYSDESCR), value=ASN1_STRING(b'Edge router'))]))
add(MANAGER, AGENT, 50161, 161, SNMPnext(id=1002, varbindlist=[SNMPvarbind(oid=ASN1_OID('1.3.6.1.2.1.1.4'))]))
add(AGENT, MANAGER, 161, 50161, SNMPresponse(id=1002, varbindlist=[SNMPvarbind(oid=ASN1_OID('1.3.6.1.2.1.1.4.0'), value=ASN1_STRING(b'noc@example.com'))]))
add(MANAGER, AGENT, 50161, 161, SNMPset(id=1003, varbindlist=[SNMPvarbind(oid=ASN1_OID(SYSNAME), value=ASN1_STRING(b'edge-1'))]), 'private')
add(AGENT, MANAGER, 161, 50161, SNMPresponse(id=1003, varbindlist=[SNMPvarbind(oid=ASN1_OID(SYSNAME), value=ASN1_STRING(b'edge-1'))]), 'private')
add(AGENT, MANAGER, 50162, 162, SNMPtrapv2(id=2001, varbindlist=[
    SNMPvarbind(oid=ASN1_OID('1.3.6.1.2.1.1.3.0'), value=ASN1_TIME_TICKS(360000)),
    SNMPvarbind(oid=ASN1_OID('1.3.6.1.6.3.1.1.4.1.0'), value=ASN1_OID('1.3.6.1.6.3.1.1.5.3')),
    SNMPvarbind(oid=ASN1_OID('1.3.6.1.2.1.2.2.1.1.2'), value=ASN1_INTEGER(2))]))
wrpcap(OUT, packets)
