#!/usr/bin/python3
# Writes samples/ldap/ldap.pcap: a client binds to a directory, searches it, modifies an
# entry and unbinds. LDAP messages are BER-encoded by hand. Fixed values: every run writes
# the same bytes.
import os
from scapy.all import IP, TCP, Ether, Raw, wrpcap

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'samples', 'ldap', 'ldap.pcap')
CLIENT, DIRECTORY = '192.0.2.10', '192.0.2.20'
T0 = 1704103200.0
packets = []
clock = [T0]
ends = {'c': [CLIENT, 50389, 100], 's': [DIRECTORY, 389, 9000]}

def send(frm, flags, data=b''):
    me, peer = ends[frm], ends['s' if frm == 'c' else 'c']
    p = Ether(src='02:00:00:00:00:10', dst='02:00:00:00:00:20') / IP(src=me[0], dst=peer[0], id=len(packets) + 1) / TCP(
        sport=me[1], dport=peer[1], flags=flags, seq=me[2], ack=peer[2] if 'A' in flags else 0, window=64240)
    if data:
        p = p / Raw(data)
    clock[0] += 0.03
    p.time = clock[0]
    packets.append(p)
    me[2] += len(data) + (1 if ('S' in flags or 'F' in flags) else 0)

def tlv(tag, content):
    n = len(content)
    length = bytes([n]) if n < 0x80 else bytes([0x81, n]) if n < 0x100 else bytes([0x82, n >> 8, n & 0xff])
    return bytes([tag]) + length + content

seq = lambda *parts: tlv(0x30, b''.join(parts))
octets = lambda s: tlv(0x04, s.encode())
integer = lambda v: tlv(0x02, bytes([v]))
enum = lambda v: tlv(0x0a, bytes([v]))
message = lambda mid, op: seq(integer(mid), op)
result = lambda app, code=0, text='': tlv(app, enum(code) + octets('') + octets(text))

BASE = 'dc=example,dc=com'
send('c', 'S'); send('s', 'SA'); send('c', 'A')
send('c', 'PA', message(1, tlv(0x60, integer(3) + octets('cn=reader,' + BASE) + tlv(0x80, b'example-only'))))
send('s', 'PA', message(1, result(0x61)))
search = (octets('ou=people,' + BASE) + enum(2) + enum(0) + integer(0) + integer(0) + tlv(0x01, b'\x00') +
          tlv(0xa3, octets('uid') + octets('jdoe')) + seq(octets('cn'), octets('mail')))
send('c', 'PA', message(2, tlv(0x63, search)))
entry = tlv(0x64, octets('uid=jdoe,ou=people,' + BASE) + seq(seq(octets('cn'), tlv(0x31, octets('Jane Doe'))),
                                                                seq(octets('mail'), tlv(0x31, octets('jdoe@example.com')))))
send('s', 'PA', message(2, entry) + message(2, result(0x65)))
change = seq(enum(2), seq(octets('telephoneNumber'), tlv(0x31, octets('+1 555 0100'))))
send('c', 'PA', message(3, tlv(0x66, octets('uid=jdoe,ou=people,' + BASE) + seq(change))))
send('s', 'PA', message(3, result(0x67, 50, 'insufficient access rights for reader')))
send('c', 'PA', message(4, tlv(0x42, b'')))
send('c', 'FA'); send('s', 'FA'); send('c', 'A')
wrpcap(OUT, packets)
