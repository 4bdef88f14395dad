"""Shared builders for the sample capture scripts.

Everything is fixed (addresses, MACs, clock, sequence numbers), so running a
script twice writes the same bytes. Only documentation address ranges are used.
"""
import os
import sys
from decimal import Decimal

from scapy.all import Ether, IP, IPv6, TCP, UDP, Raw, conf, wrpcap  # noqa: F401

conf.verb = 0

T0 = 1767261600.0  # 2026-01-01 10:00:00 UTC


class Clock:
    """Hands out timestamps a fixed step apart."""

    def __init__(self, start=T0, step=0.010):
        self.us = int(round(start * 1e6))
        self.step = step

    def next(self, gap=None):
        self.us += int(round((self.step if gap is None else gap) * 1e6))
        return Decimal(self.us) / Decimal(1000000)


def mac_for(addr):
    """A stable locally administered MAC per IP address; the mapped group MAC for IPv4 multicast."""
    if "." in addr and 224 <= int(addr.split(".")[0]) <= 239:
        a = [int(x) for x in addr.split(".")]
        return "01:00:5e:%02x:%02x:%02x" % (a[1] & 0x7F, a[2], a[3])
    h = 0
    for ch in addr:
        h = (h * 131 + ord(ch)) & 0xFFFFFFFF
    return "02:00:%02x:%02x:%02x:%02x" % ((h >> 24) & 255, (h >> 16) & 255, (h >> 8) & 255, h & 255)


def l3(src, dst):
    """Ethernet plus IPv4 or IPv6 between two addresses."""
    eth = Ether(src=mac_for(src), dst=mac_for(dst))
    if ":" in src:
        return eth / IPv6(src=src, dst=dst)
    return eth / IP(src=src, dst=dst, id=0, flags="DF", ttl=64)


def stamp(pkt, clock, gap=None):
    pkt.time = clock.next(gap)
    return pkt


def udp(src, dst, sport, dport, payload, clock, gap=None):
    return stamp(l3(src, dst) / UDP(sport=sport, dport=dport) / Raw(load=bytes(payload)), clock, gap)


class TcpConversation:
    """One TCP connection with real sequence numbers: handshake, data both ways, close."""

    def __init__(self, client, server, cport, sport, clock, isn_c=1000, isn_s=5000):
        self.c, self.s, self.cp, self.sp = client, server, cport, sport
        self.clock = clock
        self.seq = {"c": isn_c, "s": isn_s}
        self.packets = []

    def _seg(self, side, flags, payload=b"", gap=None):
        other = "s" if side == "c" else "c"
        src, dst = (self.c, self.s) if side == "c" else (self.s, self.c)
        sp, dp = (self.cp, self.sp) if side == "c" else (self.sp, self.cp)
        tcp = TCP(sport=sp, dport=dp, flags=flags, seq=self.seq[side], window=64240,
                  ack=self.seq[other] if "A" in flags else 0)
        pkt = l3(src, dst) / tcp
        if payload:
            pkt = pkt / Raw(load=bytes(payload))
        self.packets.append(stamp(pkt, self.clock, gap))
        self.seq[side] += len(payload) + (1 if ("S" in flags or "F" in flags) else 0)

    def open(self):
        self._seg("c", "S")
        self._seg("s", "SA")
        self._seg("c", "A")
        return self

    def send(self, side, payload, gap=None, ack=True):
        """Data from 'c' (client) or 's' (server); the peer acknowledges it."""
        self._seg(side, "PA", payload, gap)
        if ack:
            self._seg("s" if side == "c" else "c", "A")
        return self

    def close(self, first="c"):
        other = "s" if first == "c" else "c"
        self._seg(first, "FA")
        self._seg(other, "FA")
        self._seg(first, "A")
        return self


def out_path(default_name):
    """The output file: the first argument, else the sample folder beside this script's repo."""
    if len(sys.argv) > 1:
        return sys.argv[1]
    here = os.path.dirname(os.path.abspath(__file__))
    sample = os.path.splitext(os.path.basename(sys.argv[0]))[0]
    return os.path.join(here, "..", "..", "samples", sample, default_name)


def write(path, packets, linktype=None):
    packets = sorted(packets, key=lambda p: p.time)
    tmp = path + ".tmp"
    if linktype is None:
        wrpcap(tmp, packets)
    else:
        wrpcap(tmp, packets, linktype=linktype)
    os.replace(tmp, path)


class SctpAssociation:
    """One SCTP association: four-way setup, DATA chunks each acknowledged by a SACK,
    heartbeats and the three-way shutdown."""

    def __init__(self, client, server, cport, sport, clock, tag_c=0x1A2B3C4D, tag_s=0x5E6F7081):
        self.c, self.s, self.cp, self.sp = client, server, cport, sport
        self.clock = clock
        self.tag = {"c": tag_c, "s": tag_s}
        self.tsn = {"c": 100, "s": 9000}
        self.ssn = {}
        self.packets = []

    def _pkt(self, side, chunks, vtag=None, gap=None):
        from scapy.layers.sctp import SCTP
        other = "s" if side == "c" else "c"
        src, dst = (self.c, self.s) if side == "c" else (self.s, self.c)
        sp, dp = (self.cp, self.sp) if side == "c" else (self.sp, self.cp)
        tag = self.tag[other] if vtag is None else vtag
        pkt = l3(src, dst) / SCTP(sport=sp, dport=dp, tag=tag)
        for ch in chunks:
            pkt = pkt / ch
        self.packets.append(stamp(pkt, self.clock, gap))

    def open(self):
        from scapy.layers.sctp import (SCTPChunkInit, SCTPChunkInitAck, SCTPChunkCookieEcho,
                                       SCTPChunkCookieAck, SCTPChunkParamStateCookie)
        self._pkt("c", [SCTPChunkInit(init_tag=self.tag["c"], a_rwnd=106496, n_out_streams=10, n_in_streams=10,
                                      init_tsn=self.tsn["c"])], vtag=0)
        cookie = b"state-cookie%08x" % self.tag["s"]
        self._pkt("s", [SCTPChunkInitAck(init_tag=self.tag["s"], a_rwnd=106496, n_out_streams=10,
                                         n_in_streams=10, init_tsn=self.tsn["s"],
                                         params=[SCTPChunkParamStateCookie(cookie=cookie)])])
        self._pkt("c", [SCTPChunkCookieEcho(cookie=cookie)])
        self._pkt("s", [SCTPChunkCookieAck()])
        return self

    def send(self, side, payload, ppid, sid=0, gap=None, sack=True):
        from scapy.layers.sctp import SCTPChunkData, SCTPChunkSACK
        key = (side, sid)
        ssn = self.ssn.get(key, 0)
        self.ssn[key] = ssn + 1
        tsn = self.tsn[side]
        self.tsn[side] += 1
        self._pkt(side, [SCTPChunkData(beginning=1, ending=1, tsn=tsn, stream_id=sid, stream_seq=ssn,
                                       proto_id=ppid, data=bytes(payload))], gap=gap)
        if sack:
            self._pkt("s" if side == "c" else "c", [SCTPChunkSACK(cumul_tsn_ack=tsn, a_rwnd=106496)])
        return self

    def heartbeat(self, side="c", gap=None):
        from scapy.layers.sctp import SCTPChunkHeartbeatReq, SCTPChunkHeartbeatAck, SCTPChunkParamHeartbeatInfo
        info = [SCTPChunkParamHeartbeatInfo(data=b"hb-%05d" % len(self.packets))]
        self._pkt(side, [SCTPChunkHeartbeatReq(params=info)], gap=gap)
        self._pkt("s" if side == "c" else "c", [SCTPChunkHeartbeatAck(params=info)])
        return self

    def close(self, first="c"):
        from scapy.layers.sctp import SCTPChunkShutdown, SCTPChunkShutdownAck, SCTPChunkShutdownComplete
        other = "s" if first == "c" else "c"
        self._pkt(first, [SCTPChunkShutdown(cumul_tsn_ack=self.tsn[other] - 1)])
        self._pkt(other, [SCTPChunkShutdownAck()])
        self._pkt(first, [SCTPChunkShutdownComplete()])
        return self


# --- BER, M3UA and SCCP encoders shared by the SS7-over-IP samples -------------------

def ber_len(n):
    if n < 0x80:
        return bytes([n])
    if n < 0x100:
        return bytes([0x81, n])
    return bytes([0x82, n >> 8, n & 255])


def ber(tag, *parts):
    """One BER element: tag bytes, definite length, then the concatenated parts."""
    body = b"".join(parts)
    return bytes(tag) + ber_len(len(body)) + body


def ber_int(tag, v):
    out = v.to_bytes(max(1, (v.bit_length() + 8) // 8), "big")
    return ber(tag, out)


def tbcd(digits):
    """Telephony BCD: two digits a byte, low nibble first, F-filled."""
    d = digits + ("F" if len(digits) % 2 else "")
    return bytes(int(d[i + 1], 16) << 4 | int(d[i], 16) for i in range(0, len(d), 2))


def m3ua(msg_class, msg_type, params=b""):
    import struct
    return struct.pack("!BBBBI", 1, 0, msg_class, msg_type, 8 + len(params)) + params


def m3ua_param(tag, value):
    import struct
    pad = (4 - len(value) % 4) % 4
    return struct.pack("!HH", tag, 4 + len(value)) + value + b"\x00" * pad


def m3ua_data(opc, dpc, si, payload, rc=1, sls=0):
    import struct
    pd = struct.pack("!IIBBBB", opc, dpc, si, 2, 0, sls) + payload
    return m3ua(1, 1, m3ua_param(0x0006, struct.pack("!I", rc)) + m3ua_param(0x0210, pd))


def sccp_address(ssn, gt_digits=None):
    """Called/calling party address: SSN, and a global title (E.164, GTI 4) when given."""
    if gt_digits is None:
        return bytes([0x42, ssn])
    odd = len(gt_digits) % 2
    # translation type 0, E.164 with BCD odd/even, international number
    gt = bytes([0x00, 0x10 | (1 if odd else 2), 0x04]) + tbcd(gt_digits)
    return bytes([0x12, ssn]) + gt


def sccp_udt(called, calling, data):
    lc, lg = len(called), len(calling)
    ptr1 = 3
    ptr2 = 3 + lc
    ptr3 = 3 + lc + lg
    return bytes([0x09, 0x80, ptr1, ptr2, ptr3, lc]) + called + bytes([lg]) + calling + bytes([len(data)]) + data


# --- S7comm over ISO-on-TCP ----------------------------------------------------------

def tpkt(payload):
    import struct
    return struct.pack("!BBH", 3, 0, len(payload) + 4) + payload


def cotp_cr(src_ref=0x0001, rack=0, slot=2):
    params = bytes([0xC1, 2, 0x01, 0x00, 0xC2, 2, 0x01, rack * 32 + slot, 0xC0, 1, 0x0A])
    return tpkt(bytes([6 + len(params), 0xE0, 0, 0, src_ref >> 8, src_ref & 255, 0]) + params)


def cotp_cc(dst_ref=0x0001, src_ref=0x0044):
    params = bytes([0xC0, 1, 0x0A, 0xC1, 2, 0x01, 0x00, 0xC2, 2, 0x01, 0x02])
    return tpkt(bytes([6 + len(params), 0xD0, dst_ref >> 8, dst_ref & 255, src_ref >> 8, src_ref & 255, 0]) + params)


def s7(rosctr, pdu_ref, params, data=b"", error=None):
    import struct
    head = struct.pack("!BBHHHH", 0x32, rosctr, 0, pdu_ref, len(params), len(data))
    if rosctr in (2, 3):
        head += bytes(error or (0, 0))
    return tpkt(b"\x02\xf0\x80" + head + params + data)


def s7_setup(pdu_ref, ack=False):
    return s7(3 if ack else 1, pdu_ref, bytes([0xF0, 0, 0, 1, 0, 1, 0x03, 0xC0]))


def s7_any(db, start_byte, length):
    import struct
    addr = start_byte * 8
    return (bytes([0x12, 0x0A, 0x10, 0x02]) + struct.pack("!HH", length, db) + bytes([0x84]) +
            bytes([(addr >> 16) & 255, (addr >> 8) & 255, addr & 255]))
