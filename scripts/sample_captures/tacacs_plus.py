#!/usr/bin/python3
# Writes samples/tacacs_plus/tacacs.pcap: an administrator's login to a router (ASCII login
# with a password prompt), one command authorization and the accounting start and stop,
# unencrypted so every field shows. Packets are written field by field. Fixed values:
# every run writes the same bytes.
import os
import struct
from scapy.all import IP, TCP, Ether, Raw, wrpcap

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'samples', 'tacacs_plus', 'tacacs.pcap')
ROUTER, SERVER = '192.0.2.10', '192.0.2.20'
T0 = 1704103200.0
packets = []
clock = [T0]

class Conn:
    def __init__(self, cport, cseq, sseq):
        self.ends = {'c': [ROUTER, cport, cseq], 's': [SERVER, 49, sseq]}
        self.send('c', 'S'); self.send('s', 'SA'); self.send('c', 'A')

    def send(self, frm, flags, data=b''):
        me, peer = self.ends[frm], self.ends['s' if frm == 'c' else 'c']
        p = Ether(src='02:00:00:00:00:10', dst='02:00:00:00:00:20') / IP(src=me[0], dst=peer[0], id=len(packets) + 1) / TCP(
            sport=me[1], dport=peer[1], flags=flags, seq=me[2], ack=peer[2] if 'A' in flags else 0, window=16384)
        if data:
            p = p / Raw(data)
        clock[0] += 0.05
        p.time = clock[0]
        packets.append(p)
        me[2] += len(data) + (1 if ('S' in flags or 'F' in flags) else 0)

    def close(self):
        self.send('c', 'FA'); self.send('s', 'FA'); self.send('c', 'A')

def packet(kind, seq, session, body):
    # version 0xc0, type, sequence, flags 0x01 (unencrypted), session id, body length
    return struct.pack('!BBBBII', 0xc0, kind, seq, 0x01, session, len(body)) + body

USER, PORT, REM = b'admin', b'tty1', b'198.51.100.7'
def who():
    return USER + PORT + REM

def args(items):
    return bytes(len(a) for a in items), b''.join(items)

auth = Conn(40049, 1000, 5000)
auth.send('c', 'PA', packet(1, 1, 0x1111, struct.pack('!8B', 1, 1, 1, 1, len(USER), len(PORT), len(REM), 0) + who()))
prompt = b'Password: '
auth.send('s', 'PA', packet(1, 2, 0x1111, struct.pack('!BBHH', 5, 1, len(prompt), 0) + prompt))
secret = b'example-only'
auth.send('c', 'PA', packet(1, 3, 0x1111, struct.pack('!HHB', len(secret), 0, 0) + secret))
auth.send('s', 'PA', packet(1, 4, 0x1111, struct.pack('!BBHH', 1, 0, 0, 0)))
auth.close()

author = Conn(40050, 2000, 6000)
lens, data = args([b'service=shell', b'cmd=show', b'cmd-arg=running-config'])
author.send('c', 'PA', packet(2, 1, 0x2222, struct.pack('!8B', 6, 15, 1, 1, len(USER), len(PORT), len(REM), 3) + lens + who() + data))
author.send('s', 'PA', packet(2, 2, 0x2222, struct.pack('!BBHH', 1, 0, 0, 0)))
author.close()

for flags, session, extra in ((0x02, 0x3333, [b'task_id=42', b'start_time=1704103200']), (0x04, 0x4444, [b'task_id=42', b'stop_time=1704103500'])):
    acct = Conn(40051 + session % 7, 3000 + session, 7000 + session)
    lens, data = args([b'service=shell'] + extra)
    acct.send('c', 'PA', packet(3, 1, session, struct.pack('!9B', flags, 6, 15, 1, 1, len(USER), len(PORT), len(REM), len(extra) + 1) + lens + who() + data))
    acct.send('s', 'PA', packet(3, 2, session, struct.pack('!HHB', 0, 0, 1)))
    acct.close()
wrpcap(OUT, packets)
