#!/usr/bin/env python3
"""Draws up the facts the tshark-argument gate reads from the installed tshark: every
preference name of `tshark -G defaultprefs` with whether its value is a file or a folder,
every uat: table with its file name, display name and which fields name files or
folders, and every decode-as table of `tshark -G dissector-tables` with the form of its
selector and the protocols `-d` takes for it (as tshark lists them when asked for one it
does not know), and every capture file format `-X read_format:` takes (as tshark lists them
when asked for one it does not have). Run once per tshark version; the output is committed.

    tools/tshark_tables/generate.py > src/wireshark/tshark_gate_facts.inc
"""
import concurrent.futures
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))


def run(args, env=None):
    return subprocess.run(args, env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                          check=True).stdout.decode()


def preferences(home):
    env = dict(os.environ, HOME=home)
    text = run(['tshark', '-G', 'defaultprefs'], env)
    kind = 'Plain'
    rows = []
    for line in text.splitlines():
        if line == '# A path to a file':
            kind = 'File'
        elif line == '# A path to a directory':
            kind = 'Folder'
        elif line.startswith('#') and not line.startswith('# ') and ':' in line and not line.startswith('##'):
            rows.append((line[1:line.index(':')], kind))
            kind = 'Plain'
        elif not line.startswith('#'):
            kind = 'Plain'
    return rows


def tables(home, capture):
    shim = os.path.join(home, 'uat_dump.so')
    subprocess.run(['cc', '-shared', '-fPIC', '-o', shim, os.path.join(HERE, 'uat_dump_shim.c'), '-ldl',
                    '-l:libwireshark.so.16'], check=True)
    dump = os.path.join(home, 'uats.tsv')
    env = dict(os.environ, HOME=home, LD_PRELOAD=shim, UAT_DUMP=dump)
    run(['tshark', '-r', capture, '-c', '1'], env)
    rows = []
    for line in open(dump, encoding='utf-8'):
        file_name, display, _count, *fields = line.rstrip('\n').split('\t')
        modes = ''
        for f in fields:
            name, mode = f.rsplit('=', 1)
            # rsa_keys marks its password as a file name too; it is handed to the key
            # reader, never opened.
            if name == 'password':
                mode = '1'
            modes += {'5': 'F', '6': 'D'}.get(mode, '.')
        rows.append((file_name, display, modes))
    return rows


# The selector forms of `-d`: a number or range for the integer tables, any text for the
# string tables, none at all for the tables without one. tshark takes no selector for
# the others (byte and GUID tables): it stops on an assertion.
def selector_kind(field_type):
    if field_type.startswith('FT_UINT'):
        return 'Integer'
    if field_type.startswith('FT_STRING'):
        return 'Text'
    if field_type == 'FT_NONE':
        return 'None'
    return 'Unsupported'


def listed_after(home, args, heading, indent):
    # tshark refuses a name it does not have and lists on stderr, after a heading line, the
    # ones it has, one a line behind an indent. Nothing when it printed no such heading.
    env = dict(os.environ, HOME=home)
    err = subprocess.run(['tshark'] + args, env=env, stdout=subprocess.DEVNULL,
                         stderr=subprocess.PIPE).stderr.decode()
    listed = None
    for line in err.splitlines():
        if line.startswith(heading):
            listed = []
        elif listed is not None and line.startswith(indent):
            listed.append(line[len(indent):])
    return listed


def table_protocols(home, table):
    # For an unknown protocol: a line per protocol the table takes, the name, then the full
    # name in brackets. Some tables take none.
    listed = listed_after(home, ['-d', table + '==0,!'], 'tshark: Valid protocols for layer type', '\t')
    if listed is None:
        sys.exit('tshark gave no list of protocols for %s' % table)
    names = []
    for line in listed:
        name = line.split(' (', 1)[0]
        if not name or any(c.isspace() for c in name):
            sys.exit('unexpected protocol line for %s: %r' % (table, line))
        names.append(name)
    return names


def decode_tables(home):
    env = dict(os.environ, HOME=home)
    rows = []
    for line in run(['tshark', '-G', 'dissector-tables'], env).splitlines():
        name, _ui, field_type = line.split('\t')[:3]
        rows.append((name, selector_kind(field_type)))
    with concurrent.futures.ThreadPoolExecutor(max_workers=3) as pool:
        lists = pool.map(lambda r: table_protocols(home, r[0]) if r[1] != 'Unsupported' else [], rows)
        return [(name, kind, protocols) for (name, kind), protocols in zip(rows, lists)]


def read_formats(home, capture):
    # For an unknown format: a line per format tshark has, the name, " - " and how the
    # format is recognised. Names may hold " - " themselves.
    listed = listed_after(home, ['-X', 'read_format:', '-r', capture],
                          'tshark: The available read file types for the "-X read_format:" option are:', '    ')
    names = []
    for line in listed or []:
        name, sep, _how = line.rpartition(' - ')
        if not sep or not name:
            sys.exit('unexpected read format line: %r' % line)
        names.append(name)
    if not names:
        sys.exit('tshark gave no list of read formats')
    return names


def c_lines(words, indent, width=100):
    # Words between spaces (" a b c "), as adjacent literals of lines up to `width`.
    out, line = [], ' '
    for word in words:
        if line.strip() and len(indent) + len(line) + len(word) + 3 > width:
            out.append(indent + c_string(line))
            line = ''
        line += word + ' '
    out.append(indent + c_string(line))
    return out


def c_string(s):
    return '"' + s.replace('\\', '\\\\').replace('"', '\\"') + '"'


def main():
    capture = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        HERE, '..', '..', 'tests', 'fixtures', 'captures', 'sip_udp_one.pcap')
    version = run(['tshark', '-v']).splitlines()[0]
    with tempfile.TemporaryDirectory() as home:
        prefs = preferences(home)
        uats = tables(home, capture)
        decodes = decode_tables(home)
        formats = read_formats(home, capture)
    out = ['// Generated by tools/tshark_tables/generate.py from ' + version.strip() + '; do not edit.',
           '// Every preference of `tshark -G defaultprefs` (name, value kind) and every uat: table',
           '// (file name, display name, one letter per field: F a file, D a folder), and every',
           '// decode-as table (name, selector form, the protocols -d takes for it between spaces), and',
           '// every capture file format -X read_format: takes, by its exact name.',
           '']
    out.append('constexpr PreferenceFact kPreferenceFacts[] = {')
    out += ['    {%s, PathKind::%s},' % (c_string(n), k) for n, k in prefs]
    out.append('};')
    out.append('')
    out.append('constexpr TableFact kTableFacts[] = {')
    out += ['    {%s, %s, %s},' % (c_string(f), c_string(d), c_string(m)) for f, d, m in uats]
    out.append('};')
    out.append('')
    out.append('constexpr DecodeTableFact kDecodeTableFacts[] = {')
    for name, kind, protocols in decodes:
        out.append('    {%s, SelectorKind::%s,' % (c_string(name), kind))
        out += c_lines(protocols, '     ')
        out[-1] += '},'
    out.append('};')
    out.append('')
    out.append('constexpr std::string_view kReadFormatFacts[] = {')
    out += ['    %s,' % c_string(n) for n in formats]
    out.append('};')
    print('\n'.join(out))


if __name__ == '__main__':
    main()
