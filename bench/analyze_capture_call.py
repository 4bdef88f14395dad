#!/usr/bin/env python3
"""Wall time of one analyze_capture call on a 10,000-packet SIP capture, and its parts run
alone: the `protocols --compact` child and tshark's `-z io,phs` pass (the interval pass
runs only for protocols the hierarchy did not count; it is timed too). Medians of N runs.
Usage: bench/analyze_capture_call.py [TRELLISAN_BINARY] [RUNS]   (RUNS defaults to 5)
"""
import json, os, statistics, subprocess, sys, tempfile, time

root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
binary = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, 'build', 'trellisan')
runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
scratch = tempfile.mkdtemp(prefix='trellisan-bench-analyze-call-')
capture = os.path.join(scratch, 'sip_10000.pcap')
subprocess.run([sys.executable, os.path.join(root, 'bench', 'make_sip_capture.py'), '1429', capture], check=True)
env = {'PATH': os.environ.get('PATH', ''), 'HOME': scratch, 'TRELLISAN_NO_WELCOME': '1', 'NO_COLOR': '1'}
tshark = os.environ.get('TRELLISAN_TSHARK_PATH', 'tshark')


def send(p, msg):
    p.stdin.write((json.dumps(msg) + '\n').encode())
    p.stdin.flush()


def call():
    p = subprocess.Popen([binary, 'mcp', 'server'], stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env)
    send(p, {'jsonrpc': '2.0', 'id': 1, 'method': 'initialize',
             'params': {'protocolVersion': '2025-06-18', 'capabilities': {}, 'clientInfo': {'name': 'b', 'version': '1'}}})
    p.stdout.readline()
    send(p, {'jsonrpc': '2.0', 'method': 'notifications/initialized'})
    t0 = time.perf_counter()
    send(p, {'jsonrpc': '2.0', 'id': 2, 'method': 'tools/call',
             'params': {'name': 'analyze_capture', 'arguments': {'pcap_file': capture}}})
    answer = json.loads(p.stdout.readline())
    t = time.perf_counter() - t0
    p.stdin.close()
    p.wait()
    assert answer['result']['structuredContent']['success'], answer
    return t


def timed(argv):
    t0 = time.perf_counter()
    subprocess.run(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    return time.perf_counter() - t0


out = os.path.join(scratch, 'protocols.json')
parts = {
    'analyze_capture call': call,
    'protocols child': lambda: timed([binary, 'protocols', '--input=' + capture, '--output=' + out, '--compact']),
    'tshark io,phs': lambda: timed([tshark, '-q', '-z', 'io,phs', '-r', capture]),
    'tshark io,stat (one filter)': lambda: timed([tshark, '-q', '-z', 'io,stat,0,sdp', '-r', capture]),
}
times = {k: [] for k in parts}
for _ in range(runs):
    for k, f in parts.items():
        times[k].append(f())
for k, v in times.items():
    print(f'{k:30s} median {statistics.median(v):.3f} s')
