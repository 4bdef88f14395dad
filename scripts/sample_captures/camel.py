#!/usr/bin/python3
"""A prepaid call under CAMEL control: the MSC's gsmSSF asks the gsmSCF with InitialDP,
is told to report answer and disconnect, reports both, and the dialogue ends.
TCAP and CAP are BER-encoded here by hand, carried in SCCP over M3UA/SCTP."""
import sys, os
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from flowkit import (Clock, SctpAssociation, ber, ber_int, m3ua, m3ua_data, sccp_address, sccp_udt, tbcd,
                     out_path, write)

MSC, SCP = "192.0.2.90", "198.51.100.91"
OPC, DPC = 0x0301, 0x0402
SSF_SSN = SCF_SSN = 146
MSC_GT, SCP_GT = "4930100000", "4930200000"
OTID, DTID = b"\x00\x00\x1a\x01", b"\x00\x00\x5c\x02"
# CAP v2 gsmSSF-to-gsmSCF application context
AC = ber([0x06], bytes([0x04, 0x00, 0x00, 0x01, 0x00, 0x32, 0x01]))


def dialogue(request=True):
    if request:
        pdu = ber([0x60], ber([0x80], b"\x07\x80"), ber([0xA1], AC))          # AARQ
    else:
        pdu = ber([0x61], ber([0x80], b"\x07\x80"), ber([0xA1], AC),            # AARE: accepted
                  ber([0xA2], ber([0x02], b"\x00")),
                  ber([0xA3], ber([0xA1], ber([0x02], b"\x00"))))
    ext = ber([0x28], ber([0x06], bytes([0x00, 0x11, 0x86, 0x05, 0x01, 0x01, 0x01])), ber([0xA0], pdu))
    return ber([0x6B], ext)


def invoke(inv_id, opcode, arg):
    return ber([0xA1], ber_int([0x02], inv_id), ber_int([0x02], opcode), arg)


def begin(components):
    return ber([0x62], ber([0x48], OTID), dialogue(True), ber([0x6C], *components))


def cont(src_tid, dst_tid, components, with_dialogue=False):
    parts = [ber([0x48], src_tid), ber([0x49], dst_tid)]
    if with_dialogue:
        parts.append(dialogue(False))
    return ber([0x65], *parts, ber([0x6C], *components))


def end(dst_tid, components):
    return ber([0x64], ber([0x49], dst_tid), ber([0x6C], *components))


def called_party(digits):
    return bytes([0x84 if len(digits) % 2 == 0 else 0x04, 0x10]) + tbcd(digits)


initial_dp = ber([0x30],
                 ber_int([0x80], 100),                                          # serviceKey
                 ber([0x82], called_party("4940987654")),                       # calledPartyNumber
                 ber([0x83], bytes([0x84, 0x13]) + tbcd("4930123456")),        # callingPartyNumber
                 ber([0x9F, 0x1C], b"\x02"),                                    # eventTypeBCSM: collectedInfo
                 ber([0x9F, 0x32], tbcd("262011234567890")),                    # iMSI
                 )
rrb = ber([0x30], ber([0xA0],
                      ber([0x30], ber([0x80], b"\x07"), ber([0x81], b"\x01")),   # oAnswer, notifyAndContinue
                      ber([0x30], ber([0x80], b"\x09"), ber([0x81], b"\x00"))))  # oDisconnect, interrupted
erb_answer = ber([0x30], ber([0x80], b"\x07"), ber([0xA4], ber([0x80], b"\x01")))
erb_disc = ber([0x30], ber([0x80], b"\x09"), ber([0xA4], ber([0x80], b"\x00")))

ssf = sccp_address(SSF_SSN, MSC_GT)
scf = sccp_address(SCF_SSN, SCP_GT)
clock = Clock(step=0.02)
link = SctpAssociation(MSC, SCP, 2905, 2905, clock).open()
link.send("c", m3ua(3, 1), ppid=3).send("s", m3ua(3, 4), ppid=3)
link.send("c", m3ua(4, 1), ppid=3).send("s", m3ua(4, 3), ppid=3)


def to_scf(tcap, gap=None):
    link.send("c", m3ua_data(OPC, DPC, 3, sccp_udt(scf, ssf, tcap)), ppid=3, gap=gap)


def to_ssf(tcap, gap=None):
    link.send("s", m3ua_data(DPC, OPC, 3, sccp_udt(ssf, scf, tcap)), ppid=3, gap=gap)


to_scf(begin([invoke(1, 0, initial_dp)]), gap=1.0)                       # InitialDP
to_ssf(cont(DTID, OTID, [invoke(1, 23, rrb), invoke(2, 31, b"")], True))   # RRBE + Continue
to_scf(cont(OTID, DTID, [invoke(2, 24, erb_answer)]), gap=4.0)             # ERB oAnswer
to_scf(cont(OTID, DTID, [invoke(3, 24, erb_disc)]), gap=60.0)              # ERB oDisconnect
to_ssf(end(OTID, [invoke(4, 22, ber([0x04], b"\x80\x90"))]))               # ReleaseCall, cause 16
write(out_path("camel.pcap"), link.packets)
