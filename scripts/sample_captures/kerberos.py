#!/usr/bin/python3
# Writes samples/kerberos/kerberos.pcap: a client asks the KDC for a ticket-granting ticket
# (AS-REQ, KRB-ERROR asking for pre-authentication, AS-REQ with it, AS-REP) and then for a
# service ticket (TGS-REQ, TGS-REP). Messages are DER-encoded by hand; encrypted parts are
# fixed filler, as no real key exists. Fixed values: every run writes the same bytes.
import os
from scapy.all import IP, UDP, Ether, Raw, wrpcap

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'samples', 'kerberos', 'kerberos.pcap')
CLIENT, KDC = '192.0.2.10', '192.0.2.20'
REALM = 'EXAMPLE.COM'
T0 = 1704103200.0
packets = []

def tlv(tag, content):
    n = len(content)
    length = bytes([n]) if n < 0x80 else bytes([0x81, n]) if n < 0x100 else bytes([0x82, n >> 8, n & 0xff])
    return bytes([tag]) + length + content

def integer(v):
    raw = v.to_bytes(max(1, (v.bit_length() + 8) // 8), 'big')
    return tlv(0x02, raw)

ctx = lambda n, content: tlv(0xa0 + n, content)
seq = lambda *parts: tlv(0x30, b''.join(parts))
gstr = lambda s: tlv(0x1b, s.encode())
gtime = lambda s: tlv(0x18, s.encode())
octets = lambda b: tlv(0x04, b)
bits = lambda b: tlv(0x03, b'\x00' + b)
principal = lambda kind, *names: seq(ctx(0, integer(kind)), ctx(1, seq(*[gstr(n) for n in names])))
encrypted = lambda etype, size, kvno=None: seq(ctx(0, integer(etype)), *( [ctx(1, integer(kvno))] if kvno else []),
                                              ctx(2, octets(bytes((i * 29) & 0xff for i in range(size)))))
ticket = lambda *sname: tlv(0x61, seq(ctx(0, integer(5)), ctx(1, gstr(REALM)), ctx(2, principal(2, *sname)), ctx(3, encrypted(18, 96, 2))))

def req_body(sname, nonce):
    return seq(ctx(0, bits(b'\x40\x81\x00\x10')), ctx(1, principal(1, 'alice')), ctx(2, gstr(REALM)), ctx(3, principal(2, *sname)),
               ctx(5, gtime('20370913024805Z')), ctx(7, integer(nonce)), ctx(8, seq(integer(18), integer(17))))

def kdc_req(app, msg_type, padata, body):
    parts = [ctx(1, integer(5)), ctx(2, integer(msg_type))]
    if padata:
        parts.append(ctx(3, seq(*padata)))
    parts.append(ctx(4, body))
    return tlv(app, seq(*parts))

def kdc_rep(app, msg_type, *sname):
    return tlv(app, seq(ctx(0, integer(5)), ctx(1, integer(msg_type)), ctx(3, gstr(REALM)), ctx(4, principal(1, 'alice')),
                        ctx(5, ticket(*sname)), ctx(6, encrypted(18, 80))))

pa = lambda kind, value: seq(ctx(1, integer(kind)), ctx(2, octets(value)))

def add(src, dst, sport, dport, payload):
    p = Ether(src='02:00:00:00:00:10', dst='02:00:00:00:00:20') / IP(src=src, dst=dst, id=len(packets) + 1) / UDP(
        sport=sport, dport=dport) / Raw(payload)
    p.time = T0 + len(packets) * 0.05
    packets.append(p)

KRBTGT = ('krbtgt', REALM)
add(CLIENT, KDC, 51088, 88, kdc_req(0x6a, 10, [pa(128, seq(ctx(0, tlv(0x01, b'\xff'))))], req_body(KRBTGT, 0x1a2b3c4d)))
add(KDC, CLIENT, 88, 51088, tlv(0x7e, seq(ctx(0, integer(5)), ctx(1, integer(30)), ctx(4, gtime('20240101100000Z')), ctx(5, integer(1234)),
                                          ctx(6, integer(25)), ctx(9, gstr(REALM)), ctx(10, principal(2, *KRBTGT)))))
add(CLIENT, KDC, 51089, 88, kdc_req(0x6a, 10, [pa(2, encrypted(18, 56))], req_body(KRBTGT, 0x1a2b3c4e)))
add(KDC, CLIENT, 88, 51089, kdc_rep(0x6b, 11, *KRBTGT))
ap_req = tlv(0x6e, seq(ctx(0, integer(5)), ctx(1, integer(14)), ctx(2, bits(b'\x00\x00\x00\x00')), ctx(3, ticket(*KRBTGT)),
                       ctx(4, encrypted(18, 64))))
SERVICE = ('ldap', 'directory.example.com')
add(CLIENT, KDC, 51090, 88, kdc_req(0x6c, 12, [pa(1, ap_req)], req_body(SERVICE, 0x1a2b3c4f)))
add(KDC, CLIENT, 88, 51090, kdc_rep(0x6d, 13, *SERVICE))
wrpcap(OUT, packets)
