#!/usr/bin/env python3
"""Writes the data-directory entries the linker leaves empty in a stub.

    set_pe_directories.py --map LINK.map STUB.exe

The stubs' layout (platform/win32/stub.ld) keeps the import tables in
.data and the resources and base relocations in .text, so the linker,
which fills these entries only for sections named .idata, .rsrc and
.reloc, leaves them zero.  This writes, in place, from the symbols of the
link map:
  - the import directory:   __import_start__ .. __import_end__
  - the resource directory: __rsrc_start__ .. __rsrc_end__
  - the base relocations:   __reloc_start__ .. __reloc_end__
  - the load configuration: _load_config_used, 64 bytes (the size the
    record declares and the one Windows XP requires)
and clears the "relocations stripped" flag of the file header, which the
linker sets for want of a .reloc section.
.data ends with uninitialised records (the stubs' most used ones: those
placed right after the import address slots so that one register reaches
both, then those of an entry's extraction); the linker writes their zeros
into the file.  Those file blocks are cut
off: .data keeps the raw data up to __data_file_end__, rounded up to the
file alignment, and the loader zero-fills the rest of the section's
virtual size.  Those records are reached at fixed distances from one
another (platform/win32/system_libraries.h), so their sections
(.bss$near$N) must follow the slots and each other without a gap.
Fails (exit status 1) when a symbol is missing, an entry would be empty
(the relocations may not be), the entry is already set to something
else, or the bytes to cut off are not all zero or not at the end of the
file, or the records' sections do not follow the slots without a gap.
"""
import argparse
import re
import struct
import sys

DIR_IMPORT, DIR_RESOURCE, DIR_BASERELOC, DIR_LOAD_CONFIG = 1, 2, 5, 10
IMAGE_FILE_RELOCS_STRIPPED = 0x0001
LOAD_CONFIG_SIZE = 64

RANGES = [(DIR_IMPORT, '__import_start__', '__import_end__', 'import'),
          (DIR_RESOURCE, '__rsrc_start__', '__rsrc_end__', 'resource'),
          (DIR_BASERELOC, '__reloc_start__', '__reloc_end__', 'base relocation')]


def map_symbol(map_text, name):
    """The address of a symbol (or script assignment) in an ld map."""
    m = re.search(r'^\s+0x([0-9a-fA-F]+)\s+_?%s(\s+=.*)?\s*$' % re.escape(name), map_text, re.M)
    return int(m.group(1), 16) if m else None


def main():
    ap = argparse.ArgumentParser(description='Sets the data directories of a linked stub.')
    ap.add_argument('--map', required=True, help="the link's map file")
    ap.add_argument('stub')
    args = ap.parse_args()
    map_text = open(args.map, encoding='latin-1').read()
    data = bytearray(open(args.stub, 'rb').read())
    pe = struct.unpack_from('<I', data, 0x3C)[0]
    opt = pe + 24
    base = struct.unpack_from('<I', data, opt + 28)[0]
    ndirs = struct.unpack_from('<I', data, opt + 92)[0]

    entries = []
    for index, start_name, end_name, what in RANGES:
        start, end = map_symbol(map_text, start_name), map_symbol(map_text, end_name)
        if start is None or end is None:
            sys.exit('%s: %s or %s is not in the map' % (args.stub, start_name, end_name))
        if end <= start:
            sys.exit('%s: the %s directory would be empty' % (args.stub, what))
        entries.append((index, start - base, end - start, what))
    config = map_symbol(map_text, 'load_config_used')
    if config is None:
        sys.exit('%s: _load_config_used is not in the map' % args.stub)
    entries.append((DIR_LOAD_CONFIG, config - base, LOAD_CONFIG_SIZE, 'load configuration'))

    for index, rva, size, what in entries:
        if index >= ndirs:
            sys.exit('%s: the image has only %d data directories' % (args.stub, ndirs))
        at = opt + 96 + 8 * index
        old = struct.unpack_from('<II', data, at)
        if old != (0, 0) and old != (rva, size):
            sys.exit('%s: the %s directory is already 0x%x+%d' % (args.stub, what, old[0], old[1]))
        struct.pack_into('<II', data, at, rva, size)
    characteristics = struct.unpack_from('<H', data, pe + 22)[0]
    struct.pack_into('<H', data, pe + 22, characteristics & ~IMAGE_FILE_RELOCS_STRIPPED)
    check_near_records(args.stub, map_text)
    data = cut_data_zeros(args.stub, data, pe, map_text)
    open(args.stub, 'wb').write(data)


def check_near_records(stub, map_text):
    """Fails unless the sections .bss$near$N of the map start at
    __data_file_end__ and follow one another without a gap."""
    at = map_symbol(map_text, '__data_file_end__')
    if at is None:
        sys.exit('%s: __data_file_end__ is not in the map' % stub)
    sections = re.findall(r'^ (\.bss\$near\$\S+)\s+0x([0-9a-fA-F]+)\s+0x([0-9a-fA-F]+)\s', map_text, re.M)
    if not sections:
        sys.exit('%s: no .bss$near sections in the map' % stub)
    for name, start, size in sections:
        if int(start, 16) != at:
            sys.exit('%s: %s starts at 0x%s, not right after the import address slots '
                     'and the records before it (0x%x)' % (stub, name, start, at))
        at += int(size, 16)


def cut_data_zeros(stub, data, pe, map_text):
    """data with .data's raw data ending at __data_file_end__ (rounded up to
    the file alignment) and the file cut there."""
    opt = pe + 24
    base = struct.unpack_from('<I', data, opt + 28)[0]
    file_alignment = struct.unpack_from('<I', data, opt + 36)[0]
    end = map_symbol(map_text, '__data_file_end__')
    if end is None:
        sys.exit('%s: __data_file_end__ is not in the map' % stub)
    count = struct.unpack_from('<H', data, pe + 6)[0]
    table = opt + struct.unpack_from('<H', data, pe + 20)[0]
    for i in range(count):
        header = table + 40 * i
        if data[header:header + 8].rstrip(b'\0') == b'.data':
            break
    else:
        sys.exit('%s: no .data section' % stub)
    vsize, va, rawsize, rawptr = struct.unpack_from('<IIII', data, header + 8)
    keep = end - base - va
    if keep <= 0 or keep > vsize:
        sys.exit('%s: __data_file_end__ lies outside .data' % stub)
    keep = -(-keep // file_alignment) * file_alignment
    if keep >= rawsize:
        return data
    if rawptr + rawsize != len(data):
        sys.exit('%s: .data is not at the end of the file' % stub)
    if any(data[rawptr + keep:]):
        sys.exit('%s: .data holds bytes other than zero after __data_file_end__' % stub)
    cut = rawsize - keep
    struct.pack_into('<I', data, header + 16, keep)
    initialised, uninitialised = struct.unpack_from('<II', data, opt + 8)
    struct.pack_into('<II', data, opt + 8, initialised - cut, uninitialised + cut)
    return data[:rawptr + keep]


if __name__ == '__main__':
    main()
