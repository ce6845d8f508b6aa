#!/usr/bin/env python3
"""Size table of a stub, by object file and kind of bytes, from ld's map.

    stub_sizes.py [--functions N] LINK.map

Reads the map file the stub's link writes (-Wl,-Map) and prints, for every
input object, the bytes it places in the image by kind: code, constants,
data, import tables, resources, base relocations and uninitialised data
(which takes no file bytes), with totals; "file" sums all but the last.  Built with link-time optimisation the
map names only the compiler's partitions; configure the stubs with
-DSFX_STUB_LTO=OFF for a table by source file.  --functions N also lists
the N largest input sections (functions and tables with
-ffunction-sections and -fdata-sections).
"""
import argparse
import collections
import os
import re
import sys

# An input section line: " .text$name  0xADDR  0xSIZE  object", possibly
# with the name alone on one line and the rest on the next.
INPUT = re.compile(r'^ (\S+)\s+0x([0-9a-fA-F]+)\s+0x([0-9a-fA-F]+)\s+(\S.*)$')
CONTINUED = re.compile(r'^\s+0x([0-9a-fA-F]+)\s+0x([0-9a-fA-F]+)\s+(\S.*)$')
OUTPUT = re.compile(r'^(\.\S+)\s+0x([0-9a-fA-F]+)\s+0x([0-9a-fA-F]+)')
OUTPUT_NAME_ONLY = re.compile(r'^(\.\S+)\s*$')


def object_name(path):
    """The short name of an input object: 'lib.a(member.o)' -> member, a
    CMake object path -> its source file name."""
    m = re.search(r'\(([^)]*)\)$', path)
    if m:
        path = m.group(1)
    name = os.path.basename(path)
    for suffix in ('.obj', '.o'):
        if name.endswith(suffix):
            name = name[:-len(suffix)]
    if re.match(r'^lib\w+[sth]\d*$', name):
        return 'import tables (linker)'
    if name == 'dll stuff':
        return 'base relocations (linker)'
    return name


# Input section name -> kind, in the order of the table's columns.
KINDS = [('code', r'^\.text'), ('const', r'^\.rdata|^\.ctors|^\.init_array'),
         ('data', r'^\.data'), ('import', r'^\.idata|^\.imports'), ('rsrc', r'^\.rsrc'),
         ('reloc', r'^\.reloc'), ('bss', r'^\.bss|^COMMON')]


def kind_of(section):
    for kind, pattern in KINDS:
        if re.match(pattern, section):
            return kind
    return 'other'



def read_map(text):
    """[(output section, input section, object, size)] of the image."""
    rows = []
    out = None
    pending = None
    in_layout = False
    for line in text.splitlines():
        if line.startswith('Linker script and memory map'):
            in_layout = True
            continue
        if not in_layout:
            continue
        m = OUTPUT.match(line)
        if m:
            out = m.group(1)
            pending = None
            continue
        m = OUTPUT_NAME_ONLY.match(line)
        if m and not line.startswith(' '):
            out = m.group(1)
            pending = None
            continue
        if out is None or out.startswith('.debug') or out == '.stab':
            continue
        m = INPUT.match(line)
        if m:
            pending = None
            name, size, obj = m.group(1), int(m.group(3), 16), m.group(4)
            if size:
                rows.append((out, name, object_name(obj), size))
            continue
        stripped = line.strip()
        if line.startswith(' ') and stripped and ' ' not in stripped and stripped.startswith('.') \
                and not stripped.startswith('*'):
            pending = stripped
            continue
        if pending:
            m = CONTINUED.match(line)
            if m and m.group(1) != '0':
                size, obj = int(m.group(2), 16), m.group(3)
                if size:
                    rows.append((out, pending, object_name(obj), size))
            pending = None
    return rows


def main():
    ap = argparse.ArgumentParser(description='Size table of a stub from its link map.')
    ap.add_argument('--functions', type=int, default=0, metavar='N',
                    help='also list the N largest input sections')
    ap.add_argument('map')
    args = ap.parse_args()
    rows = read_map(open(args.map, encoding='latin-1').read())
    if not rows:
        sys.exit('%s: no input sections found' % args.map)
    table = collections.defaultdict(collections.Counter)
    for _, name, obj, size in rows:
        table[obj][kind_of(name)] += size
    used = set(k for counts in table.values() for k in counts)
    sections = [k for k, _ in KINDS if k in used] + (['other'] if 'other' in used else [])
    width = max(len(o) for o in table) + 2
    print('%-*s' % (width, 'object') + ''.join('%9s' % s for s in sections) + '%9s' % 'file')
    file_sections = [s for s in sections if s != 'bss']
    for obj in sorted(table, key=lambda o: -sum(table[o][s] for s in file_sections)):
        counts = table[obj]
        print('%-*s' % (width, obj) + ''.join('%9d' % counts[s] for s in sections)
              + '%9d' % sum(counts[s] for s in file_sections))
    totals = collections.Counter()
    for counts in table.values():
        totals.update(counts)
    print('%-*s' % (width, 'total') + ''.join('%9d' % totals[s] for s in sections)
          + '%9d' % sum(totals[s] for s in file_sections))
    if args.functions:
        print()
        print('largest input sections:')
        for out, name, obj, size in sorted(rows, key=lambda r: -r[3])[:args.functions]:
            short = re.sub(r'^\.(text|rdata|data|bss)\$', '', name)
            print('%7d  %-6s %-22s %s' % (size, out, obj, short))


if __name__ == '__main__':
    main()
