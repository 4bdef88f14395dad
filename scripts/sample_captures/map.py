#!/usr/bin/python3
"""ANSI-41 mobility over SIGTRAN: a serving MSC registers a roaming handset with the HLR
(RegistrationNotification), asks for a routing number for a call to it (LocationRequest
and the HLR's RoutingRequest to the VLR), and the handset is later deregistered
(MSInactive). ANSI TCAP and the IS-41 parameters are encoded here by hand."""
import sys, os
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from flowkit import (Clock, SctpAssociation, ber, m3ua, m3ua_data, sccp_address, sccp_udt, out_path, write)

MSC, HLR = "192.0.2.100", "198.51.100.101"
OPC, DPC = 0x0501, 0x0602
HLR_SSN, VLR_SSN, MSC_SSN = 6, 7, 8
ESN = bytes.fromhex("8F1234AB")
MIN = bytes.fromhex("21436587F9")[:5]          # 10-digit MIN, BCD
MSCID = bytes.fromhex("00A101")
# IS-41 parameter tags: ESN [9], MIN [8], MSCID [21], QualificationInformationCode [17],
# SystemMyTypeCode [22], Digits [4], BillingID [1], DeregistrationType [73].
P_ESN, P_MIN, P_MSCID = [0x89], [0x88], [0x95]
P_QUALCODE, P_SYSTYPE = [0x9F, 0x11], [0x9F, 0x16]
P_DIGITS, P_BILLINGID = [0x84], [0x81]
P_DEREGTYPE = [0x9F, 0x49]


def tid(*ids):
    return ber([0xC7], b"".join(ids))


def invoke_last(comp_id, opcode, params):
    return ber([0xE9], ber([0xCF], bytes([comp_id])), ber([0xD1], bytes([0x09, opcode])), ber([0xF2], *params))


def result_last(comp_id, params):
    return ber([0xEA], ber([0xCF], bytes([0, comp_id])), ber([0xF2], *params))


def query(trans, component):
    return ber([0xE2], tid(trans), ber([0xE8], component))


def response(trans, component):
    return ber([0xE4], tid(trans), ber([0xE8], component))


def digits(number):
    # type of digits: dialled, nature: national; numbering plan telephony, BCD encoding; count; BCD digits
    d = number + ("F" if len(number) % 2 else "")
    bcd = bytes(int(d[i + 1], 16) << 4 | int(d[i], 16) for i in range(0, len(d), 2))
    return bytes([0x01, 0x00, 0x21, len(number)]) + bcd


clock = Clock(step=0.02)
link = SctpAssociation(MSC, HLR, 2905, 2905, clock).open()
link.send("c", m3ua(3, 1), ppid=3).send("s", m3ua(3, 4), ppid=3)
link.send("c", m3ua(4, 1), ppid=3).send("s", m3ua(4, 3), ppid=3)


def to_hlr(tcap, calling_ssn, gap=None):
    link.send("c", m3ua_data(OPC, DPC, 3, sccp_udt(sccp_address(HLR_SSN), sccp_address(calling_ssn), tcap)),
              ppid=3, gap=gap)


def from_hlr(tcap, called_ssn, gap=None):
    link.send("s", m3ua_data(DPC, OPC, 3, sccp_udt(sccp_address(called_ssn), sccp_address(HLR_SSN), tcap)),
              ppid=3, gap=gap)


# RegistrationNotification (13)
to_hlr(query(b"\x00\x00\x00\x11", invoke_last(1, 13, [ber(P_ESN, ESN), ber(P_MIN, MIN),
                                                     ber(P_MSCID, MSCID), ber(P_QUALCODE, b"\x03"),
                                                     ber(P_SYSTYPE, b"\x05")])), VLR_SSN, gap=1.0)
from_hlr(response(b"\x00\x00\x00\x11", result_last(1, [ber(P_SYSTYPE, b"\x05")])), VLR_SSN)
# LocationRequest (15) from the originating MSC for a call to the roamer
to_hlr(query(b"\x00\x00\x00\x12", invoke_last(1, 15, [ber(P_BILLINGID, bytes.fromhex("00A1010000010A")),
                                                     ber(P_DIGITS, digits("2125550123")),
                                                     ber(P_MSCID, MSCID), ber(P_SYSTYPE, b"\x05")])),
       MSC_SSN, gap=20.0)
# RoutingRequest (16) from the HLR to the serving VLR, answered with the routing digits
from_hlr(query(b"\x00\x00\x00\x81", invoke_last(1, 16, [ber(P_BILLINGID, bytes.fromhex("00A1010000010A")),
                                                       ber(P_ESN, ESN), ber(P_MIN, MIN), ber(P_MSCID, MSCID),
                                                       ber(P_SYSTYPE, b"\x05")])), VLR_SSN)
to_hlr(response(b"\x00\x00\x00\x81", result_last(1, [ber(P_MSCID, MSCID), ber(P_DIGITS, digits("2125559876"))])),
       VLR_SSN)
from_hlr(response(b"\x00\x00\x00\x12", result_last(1, [ber(P_MIN, MIN), ber(P_ESN, ESN), ber(P_MSCID, MSCID),
                                                        ber(P_DIGITS, digits("2125559876"))])),
         MSC_SSN)
# MSInactive (22): the handset powers down
to_hlr(query(b"\x00\x00\x00\x13", invoke_last(1, 22, [ber(P_ESN, ESN), ber(P_MIN, MIN),
                                                     ber(P_DEREGTYPE, b"\x02")])), VLR_SSN, gap=300.0)
from_hlr(response(b"\x00\x00\x00\x13", result_last(1, [])), VLR_SSN)
write(out_path("map.pcap"), link.packets)
