#!/usr/bin/env python3
"""Wall time of a whole MCP session against `trellisan --version`, alternating, N runs each.

A session: spawn `trellisan mcp server`, initialize, notifications/initialized, tools/list,
close stdin once the answers are in, wait for the exit. Prints the medians and their ratio.
Usage: bench/mcp_session.py [TRELLISAN_BINARY] [RUNS]   (RUNS defaults to 30)
"""
import json, os, statistics, subprocess, sys, tempfile, time

root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
binary = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, 'build', 'trellisan')
runs = int(sys.argv[2]) if len(sys.argv) > 2 else 30
home = tempfile.mkdtemp(prefix='trellisan-bench-home-')
env = {'PATH': os.environ.get('PATH', ''), 'HOME': home, 'TRELLISAN_NO_WELCOME': '1', 'NO_COLOR': '1'}

def send(p, msg):
    p.stdin.write((json.dumps(msg) + '\n').encode())
    p.stdin.flush()

def session():
    t0 = time.perf_counter()
    p = subprocess.Popen([binary, 'mcp', 'server'], stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env)
    send(p, {'jsonrpc': '2.0', 'id': 1, 'method': 'initialize',
             'params': {'protocolVersion': '2025-06-18', 'capabilities': {}, 'clientInfo': {'name': 'b', 'version': '1'}}})
    assert json.loads(p.stdout.readline())['id'] == 1
    send(p, {'jsonrpc': '2.0', 'method': 'notifications/initialized'})
    send(p, {'jsonrpc': '2.0', 'id': 2, 'method': 'tools/list'})
    assert len(json.loads(p.stdout.readline())['result']['tools']) == 11
    p.stdin.close()
    p.stdout.read()
    assert p.wait() == 0
    return time.perf_counter() - t0

def version():
    t0 = time.perf_counter()
    subprocess.run([binary, '--version'], stdout=subprocess.DEVNULL, env=env, check=True)
    return time.perf_counter() - t0

s, v = [], []
for _ in range(runs):
    s.append(session())
    v.append(version())
ms, mv = statistics.median(s), statistics.median(v)
print(f'mcp session (initialize + tools/list + EOF): median {ms * 1000:.1f} ms over {runs} runs')
print(f'trellisan --version:                        median {mv * 1000:.1f} ms over {runs} runs')
print(f'ratio: {ms / mv:.2f} (target <= 1.5)')
