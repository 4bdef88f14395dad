#!/usr/bin/python3
"""An H.323 call signalling channel: Q.931 Setup, Call Proceeding, Alerting, Connect and
Release Complete over TPKT on port 1720, each with its H.225.0 user-user information
(aligned PER, encoded here bit by bit)."""
import struct
import sys, os
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from flowkit import Clock, TcpConversation, out_path, write

CALLER, CALLEE = "192.0.2.95", "198.51.100.95"
CRV = 0x2A51
CONF_ID = bytes.fromhex("6a3c1b2e9d4f4a1180c7000000000001")
OID = bytes([6]) + bytes.fromhex("0008914a0005")  # protocolIdentifier 0.0.8.2250.0.5


class Bits:
    """Aligned-PER bit writer: bits, then padding whenever octet alignment is needed."""

    def __init__(self):
        self.bits = []
        self.out = b""

    def put(self, value, n):
        self.bits += [(value >> (n - 1 - i)) & 1 for i in range(n)]
        return self

    def align(self):
        while len(self.bits) % 8:
            self.bits.append(0)
        self.out += bytes(int("".join(map(str, self.bits[i:i + 8])), 2) for i in range(0, len(self.bits), 8))
        self.bits = []
        return self

    def octets(self, data):
        self.align()
        self.out += data
        return self

    def done(self):
        return self.align().out


def uu_head(choice_index, optional_bits, n_optional):
    # H323-UserInformation (ext, user-data absent), H323-UU-PDU (ext, nonStandardData absent),
    # message-body CHOICE (ext, 3-bit index), the UUIE's ext bit and optional-field bitmap.
    return Bits().put(0, 2).put(0, 2).put(0, 1).put(choice_index, 3).put(0, 1).put(optional_bits, n_optional)


def endpoint_terminal(b):
    # EndpointType: ext, six optional fields (only terminal), TerminalInfo (ext, no nonStandard),
    # mc FALSE, undefinedNode FALSE.
    return b.put(0, 1).put(0b000001, 6).put(0, 2).put(0, 1).put(0, 1)


def setup_uuie():
    b = uu_head(0, 0, 7).octets(OID)
    endpoint_terminal(b).put(0, 1)            # sourceInfo, activeMC FALSE
    b.octets(CONF_ID)
    b.put(0, 1).put(0, 2)                      # conferenceGoal: create
    b.put(0, 1).put(0, 2)                      # callType: pointToPoint
    return b.done()


def proceeding_uuie():
    b = uu_head(1, 0, 1).octets(OID)
    return endpoint_terminal(b).done()


def alerting_uuie():
    b = uu_head(3, 0, 1).octets(OID)
    return endpoint_terminal(b).done()


def connect_uuie():
    b = uu_head(2, 0, 1).octets(OID)
    endpoint_terminal(b)
    return b.octets(CONF_ID).done()


def release_uuie():
    b = uu_head(5, 1, 1).octets(OID)
    return b.put(0, 1).put(11, 4).done()      # reason: undefinedReason


def ie(tag, body):
    return bytes([tag, len(body)]) + body


def user_user(uuie):
    return bytes([0x7E]) + struct.pack("!H", len(uuie) + 1) + b"\x05" + uuie


def q931(msg_type, from_caller, ies):
    crv = CRV if from_caller else CRV | 0x8000
    return bytes([0x08, 2]) + struct.pack("!H", crv) + bytes([msg_type]) + b"".join(ies)


def tpkt(payload):
    return struct.pack("!BBH", 3, 0, len(payload) + 4) + payload


setup = q931(0x05, True, [ie(0x04, b"\x88\x90\xa5"), ie(0x28, b"Alice"),
                          ie(0x6C, b"\x81" + b"2001"), ie(0x70, b"\x81" + b"3001"), user_user(setup_uuie())])
proceeding = q931(0x02, False, [user_user(proceeding_uuie())])
alerting = q931(0x01, False, [user_user(alerting_uuie())])
connect = q931(0x07, False, [ie(0x28, b"Bob"), user_user(connect_uuie())])
release = q931(0x5A, True, [ie(0x08, b"\x80\x90"), user_user(release_uuie())])

clock = Clock(step=0.01)
c = TcpConversation(CALLER, CALLEE, 50720, 1720, clock).open()
c.send("c", tpkt(setup))
c.send("s", tpkt(proceeding))
c.send("s", tpkt(alerting), gap=0.3)
c.send("s", tpkt(connect), gap=4.0)
c.send("c", tpkt(release), gap=30.0)
c.close()
write(out_path("h323.pcap"), c.packets)
