#!/usr/bin/python3
# Writes samples/ike/ike.pcap: two VPN gateways set up an IKE SA (IKE_SA_INIT in the clear),
# authenticate and create the first child SA (IKE_AUTH), rekey it (CREATE_CHILD_SA) and
# check liveness (INFORMATIONAL); past SA_INIT the payloads are encrypted, so they travel
# as opaque Encrypted payloads here too. Fixed values: every run writes the same bytes.
import os
from scapy.all import IP, UDP, Ether, wrpcap
from scapy.contrib.ikev2 import (IKEv2, IKEv2_payload_SA, IKEv2_payload_Proposal, IKEv2_payload_Transform, IKEv2_payload_KE,
                                 IKEv2_payload_Nonce, IKEv2_payload_Encrypted)

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'samples', 'ike', 'ike.pcap')
INIT, RESP = '192.0.2.10', '198.51.100.20'
ISPI, RSPI = bytes.fromhex('1122334455667788'), bytes.fromhex('99aabbccddeeff00')
T0 = 1704103200.0
packets = []

def add(src, dst, sport, dport, ike):
    p = Ether(src='02:00:00:00:00:10', dst='02:00:00:00:00:01') / IP(src=src, dst=dst, id=len(packets) + 1) / UDP(sport=sport, dport=dport) / ike
    p.time = T0 + len(packets) * 0.1
    packets.append(p)

transforms = (IKEv2_payload_Transform(next_payload='Transform', transform_type='Encryption', transform_id=12, key_length=256) /
              IKEv2_payload_Transform(next_payload='Transform', transform_type='PRF', transform_id=5) /
              IKEv2_payload_Transform(next_payload='Transform', transform_type='Integrity', transform_id=12) /
              IKEv2_payload_Transform(transform_type='GroupDesc', transform_id=19))
sa = IKEv2_payload_SA(next_payload='KE', prop=IKEv2_payload_Proposal(trans_nb=4, trans=transforms))
ke = IKEv2_payload_KE(next_payload='Nonce', group=19, load=bytes(range(64)))
add(INIT, RESP, 500, 500, IKEv2(init_SPI=ISPI, next_payload='SA', exch_type='IKE_SA_INIT', flags='Initiator', id=0) / sa / ke /
    IKEv2_payload_Nonce(load=bytes(32)))
add(RESP, INIT, 500, 500, IKEv2(init_SPI=ISPI, resp_SPI=RSPI, next_payload='SA', exch_type='IKE_SA_INIT', flags='Response', id=0) / sa / ke /
    IKEv2_payload_Nonce(load=bytes([1]) * 32))

def encrypted(src, dst, exch, flags, msg_id, size):
    add(src, dst, 500, 500, IKEv2(init_SPI=ISPI, resp_SPI=RSPI, next_payload='Encrypted', exch_type=exch, flags=flags, id=msg_id) /
        IKEv2_payload_Encrypted(next_payload='IDi', load=bytes((i * 13) & 0xff for i in range(size))))

encrypted(INIT, RESP, 'IKE_AUTH', 'Initiator', 1, 240)
encrypted(RESP, INIT, 'IKE_AUTH', 'Response', 1, 208)
encrypted(INIT, RESP, 'CREATE_CHILD_SA', 'Initiator', 2, 176)
encrypted(RESP, INIT, 'CREATE_CHILD_SA', 'Response', 2, 160)
encrypted(INIT, RESP, 'INFORMATIONAL', 'Initiator', 3, 32)
encrypted(RESP, INIT, 'INFORMATIONAL', 'Response', 3, 32)
wrpcap(OUT, packets)
