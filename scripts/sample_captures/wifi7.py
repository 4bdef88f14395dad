#!/usr/bin/python3
"""A Wi-Fi 7 client joining a WPA2/WPA3-transition network, seen over the air: beacon
with EHT capabilities, probe, open authentication, association, the EAPOL 4-way
handshake, a data frame and the deauthentication. Nonces and MICs are derived here
from fixed strings; nothing is real key material."""
import hashlib
import struct
import sys, os
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from flowkit import Clock, stamp, out_path, write
from scapy.all import (RadioTap, Dot11, Dot11Beacon, Dot11Elt, Dot11ProbeReq, Dot11ProbeResp, Dot11Auth,
                       Dot11AssoReq, Dot11AssoResp, Dot11Deauth, Dot11QoS, LLC, SNAP, EAPOL, Raw, IP, UDP)

AP, STA, BCAST = "02:00:00:aa:00:01", "02:00:00:bb:00:02", "ff:ff:ff:ff:ff:ff"
SSID = b"SampleNet"
clock = Clock(step=0.002)
pkts = []


def h(label, n):
    return hashlib.sha256(label.encode()).digest()[:n]


def rsn():
    # RSN: version 1, group CCMP, one pairwise CCMP, AKM PSK and SAE, capabilities MFP capable
    return Dot11Elt(ID=48, info=struct.pack("<H", 1) + b"\x00\x0f\xac\x04" + struct.pack("<H", 1) +
                    b"\x00\x0f\xac\x04" + struct.pack("<H", 2) + b"\x00\x0f\xac\x02\x00\x0f\xac\x08" +
                    struct.pack("<H", 0x0080))


def ies():
    rates = Dot11Elt(ID=1, info=bytes([0x8c, 0x12, 0x98, 0x24, 0xb0, 0x48, 0x60, 0x6c]))
    ht = Dot11Elt(ID=45, info=struct.pack("<H", 0x09EF) + b"\x1b" + b"\xff\xff" + b"\x00" * 21)
    he_cap = Dot11Elt(ID=255, info=bytes([35]) + bytes([0x01, 0x08, 0x00, 0x1a, 0x40, 0x00]) +
                      bytes([0x04, 0x70, 0x0c, 0x80, 0x02, 0x03, 0x80, 0x04, 0x00, 0x00, 0x00]) +
                      b"\xfa\xff\xfa\xff")
    eht_cap = Dot11Elt(ID=255, info=bytes([108]) + bytes([0x00, 0x00]) + bytes([0x00] * 9) +
                       bytes([0x22, 0x22, 0x22]))
    return Dot11Elt(ID=0, info=SSID) / rates / Dot11Elt(ID=3, info=b"\x24") / rsn() / ht / he_cap / eht_cap


def air(frame, gap=None):
    pkts.append(stamp(RadioTap(present="Flags+Rate+Channel+dBm_AntSignal", Flags=0, Rate=12,
                               ChannelFrequency=5180, ChannelFlags=0x0140, dBm_AntSignal=-42) / frame, clock, gap))


def mgmt(subtype, a1, a2, body, seq):
    return Dot11(type=0, subtype=subtype, addr1=a1, addr2=a2, addr3=AP, SC=seq << 4) / body


def eapol_key(info, replay, nonce=b"\x00" * 32, mic=b"\x00" * 16, data=b""):
    body = (bytes([2]) + struct.pack(">HH", info, 16) + struct.pack(">Q", replay) + nonce + b"\x00" * 16 +
            b"\x00" * 8 + b"\x00" * 8 + mic + struct.pack(">H", len(data)) + data)
    return EAPOL(version=2, type=3, len=len(body)) / Raw(body)


def data_frame(a1, a2, from_ds, payload, seq, protected=False):
    fc = 0x02 if from_ds else 0x01
    if protected:
        fc |= 0x40
    d = Dot11(type=2, subtype=8, FCfield=fc, addr1=a1, addr2=a2, addr3=AP, SC=seq << 4)
    return d / Dot11QoS(TID=0) / payload


air(mgmt(8, BCAST, AP, Dot11Beacon(timestamp=1000, beacon_interval=100, cap=0x1111) / ies(), 1))
air(mgmt(4, BCAST, STA, Dot11ProbeReq() / Dot11Elt(ID=0, info=SSID), 1), gap=0.05)
air(mgmt(5, STA, AP, Dot11ProbeResp(timestamp=1050, beacon_interval=100, cap=0x1111) / ies(), 2))
air(mgmt(11, AP, STA, Dot11Auth(algo=0, seqnum=1, status=0), 2), gap=0.01)
air(mgmt(11, STA, AP, Dot11Auth(algo=0, seqnum=2, status=0), 3))
air(mgmt(0, AP, STA, Dot11AssoReq(cap=0x1111, listen_interval=10) / Dot11Elt(ID=0, info=SSID) /
         Dot11Elt(ID=1, info=bytes([0x8c, 0x12, 0x98, 0x24])) / rsn(), 3))
air(mgmt(1, STA, AP, Dot11AssoResp(cap=0x1111, status=0, AID=1) /
         Dot11Elt(ID=1, info=bytes([0x8c, 0x12, 0x98, 0x24])), 4))
anonce, snonce = h("anonce", 32), h("snonce", 32)
eapol_llc = LLC(dsap=0xAA, ssap=0xAA, ctrl=3) / SNAP(OUI=0, code=0x888E)
air(data_frame(STA, AP, True, eapol_llc / eapol_key(0x008A, 1, anonce), 5), gap=0.01)
air(data_frame(AP, STA, False, eapol_llc / eapol_key(0x010A, 1, snonce, h("mic2", 16), bytes(rsn())), 4))
air(data_frame(STA, AP, True, eapol_llc / eapol_key(0x13CA, 2, anonce, h("mic3", 16), h("gtk-wrapped", 56)), 6))
air(data_frame(AP, STA, False, eapol_llc / eapol_key(0x030A, 2, b"\x00" * 32, h("mic4", 16)), 5))
# Protected traffic afterwards: CCMP header and ciphertext only.
air(data_frame(AP, STA, False, Raw(struct.pack("<HBBI", 1, 0, 0x20, 0) + h("ciphertext-1", 32) + h("m1", 8)), 6,
               True), gap=0.2)
air(data_frame(STA, AP, True, Raw(struct.pack("<HBBI", 1, 0, 0x20, 0) + h("ciphertext-2", 32) + h("m2", 8)), 7,
               True))
air(mgmt(12, STA, AP, Dot11Deauth(reason=3), 7), gap=5.0)
write(out_path("wifi7.pcap"), pkts)
