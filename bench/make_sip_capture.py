#!/usr/bin/env python3
"""Writes a pcap of N SIP calls over UDP: INVITE (with SDP), 100, 180, 200 (with SDP),
ACK, BYE, 200 per call, each call with its own Call-ID and its own media ports
(tshark's SDP tracking slows down sharply when every call offers the same address)."""
import struct
import sys


def ip_checksum(header: bytes) -> int:
    total = sum(struct.unpack("!10H", header))
    while total > 0xFFFF:
        total = (total & 0xFFFF) + (total >> 16)
    return ~total & 0xFFFF


def frame(src_ip, dst_ip, payload: bytes) -> bytes:
    udp = struct.pack("!HHHH", 5060, 5060, 8 + len(payload), 0) + payload
    ip = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(udp), 0, 0x4000, 64, 17, 0,
                     bytes(src_ip), bytes(dst_ip))
    ip = ip[:10] + struct.pack("!H", ip_checksum(ip)) + ip[12:]
    eth = b"\x02\x00\x00\x00\x00\x02" + b"\x02\x00\x00\x00\x00\x01" + b"\x08\x00"
    return eth + ip + udp


def sdp(ip, port):
    return ("v=0\r\no=- 1 1 IN IP4 {0}\r\ns=-\r\nc=IN IP4 {0}\r\nt=0 0\r\n"
            "m=audio {1} RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n").format(ip, port)


def message(first_line, call, cseq, method, body=""):
    headers = [
        first_line,
        "Via: SIP/2.0/UDP 10.0.0.1:5060;branch=z9hG4bK-{}-{}".format(call, cseq),
        "From: <sip:alice@10.0.0.1>;tag={}a".format(call),
        "To: <sip:bob@10.0.0.2>;tag={}b".format(call),
        "Call-ID: call-{}@10.0.0.1".format(call),
        "CSeq: {} {}".format(cseq, method),
        "Contact: <sip:alice@10.0.0.1:5060>",
        "Max-Forwards: 70",
    ]
    if body:
        headers.append("Content-Type: application/sdp")
    headers.append("Content-Length: {}".format(len(body.encode())))
    return ("\r\n".join(headers) + "\r\n\r\n" + body).encode()


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: make_sip_capture.py CALLS OUT.pcap")
    calls, out = int(sys.argv[1]), sys.argv[2]
    a, b = [10, 0, 0, 1], [10, 0, 0, 2]
    t = 1700000000.0
    with open(out, "wb") as f:
        f.write(struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535, 1))
        for c in range(calls):
            port_a = 10000 + (2 * c) % 50000
            port_b = 10000 + (2 * c + 1) % 50000
            uri = "INVITE sip:bob@10.0.0.2 SIP/2.0"
            msgs = [
                (a, b, message(uri, c, 1, "INVITE", sdp("10.0.0.1", port_a))),
                (b, a, message("SIP/2.0 100 Trying", c, 1, "INVITE")),
                (b, a, message("SIP/2.0 180 Ringing", c, 1, "INVITE")),
                (b, a, message("SIP/2.0 200 OK", c, 1, "INVITE", sdp("10.0.0.2", port_b))),
                (a, b, message("ACK sip:bob@10.0.0.2 SIP/2.0", c, 1, "ACK")),
                (a, b, message("BYE sip:bob@10.0.0.2 SIP/2.0", c, 2, "BYE")),
                (b, a, message("SIP/2.0 200 OK", c, 2, "BYE")),
            ]
            for src, dst, payload in msgs:
                data = frame(src, dst, payload)
                t += 0.001
                sec = int(t)
                f.write(struct.pack("<IIII", sec, int((t - sec) * 1e6), len(data), len(data)))
                f.write(data)


if __name__ == "__main__":
    main()
