#!/usr/bin/env python3
"""Wall time of one materialize_config call on a 10,000- and a 100,000-packet SIP capture,
with the number of tshark runs it starts (counted by a logging wrapper around the real
tshark), and of a call refused for a broken template (no tshark run). Medians of N runs.
Usage: bench/materialize_config_call.py [TRELLISAN_BINARY] [RUNS]   (RUNS defaults to 3)
"""
import json, os, shutil, statistics, subprocess, sys, tempfile, time

root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
binary = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, 'build', 'trellisan')
runs = int(sys.argv[2]) if len(sys.argv) > 2 else 3
scratch = tempfile.mkdtemp(prefix='trellisan-bench-materialize-')
real = shutil.which(os.environ.get('TRELLISAN_TSHARK_PATH', 'tshark'))
log = os.path.join(scratch, 'tshark.log')
wrapper = os.path.join(scratch, 'tshark')
with open(wrapper, 'w') as f:
    f.write(f"#!/bin/sh\necho run >> '{log}'\nexec '{real}' \"$@\"\n")
os.chmod(wrapper, 0o755)
env = {'PATH': os.environ.get('PATH', ''), 'HOME': scratch, 'TRELLISAN_NO_WELCOME': '1', 'NO_COLOR': '1',
       'TRELLISAN_TSHARK_PATH': wrapper}


def send(p, msg):
    p.stdin.write((json.dumps(msg) + '\n').encode())
    p.stdin.flush()


def call(args):
    p = subprocess.Popen([binary, 'mcp', 'server'], stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env)
    send(p, {'jsonrpc': '2.0', 'id': 1, 'method': 'initialize',
             'params': {'protocolVersion': '2025-06-18', 'capabilities': {}, 'clientInfo': {'name': 'b', 'version': '1'}}})
    p.stdout.readline()
    send(p, {'jsonrpc': '2.0', 'method': 'notifications/initialized'})
    if os.path.exists(log):
        os.remove(log)
    t0 = time.perf_counter()
    send(p, {'jsonrpc': '2.0', 'id': 2, 'method': 'tools/call', 'params': {'name': 'materialize_config', 'arguments': args}})
    answer = json.loads(p.stdout.readline())
    wall = time.perf_counter() - t0
    p.stdin.close()
    p.wait()
    result = answer['result']['structuredContent']
    n = sum(1 for _ in open(log)) if os.path.exists(log) else 0
    return wall, n, result


for packets in (10000, 100000):
    project = os.path.join(scratch, f'p{packets}')
    os.mkdir(project)
    capture = os.path.join(project, 'sip.pcap')
    subprocess.run([sys.executable, os.path.join(root, 'bench', 'make_sip_capture.py'), str(packets // 7), capture],
                   check=True)
    walls, counts = [], set()
    for _ in range(runs):
        wall, n, result = call({'pcap_file': capture, 'force': True})
        assert result['success'], result
        walls.append(wall)
        counts.add(n)
    print(f'{packets} packets: median {statistics.median(walls):.2f} s over {runs} calls, tshark runs {sorted(counts)}')

broken = os.path.join(scratch, 'broken')
os.mkdir(broken)
shutil.copy(os.path.join(scratch, 'p10000', 'sip.pcap'), broken)
with open(os.path.join(broken, 'sessions.fxt.xml'), 'w') as f:
    f.write('<fxt><session-type name="x"></fxt>')
wall, n, result = call({'pcap_file': os.path.join(broken, 'sip.pcap')})
assert not result['success']
print(f'broken template refusal: {wall * 1000:.1f} ms, tshark runs {n}')
shutil.rmtree(scratch)
