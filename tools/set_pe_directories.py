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
Fails (exit status 1) when a symbol is missing, an entry would be empty
(the relocations may not be), or the entry is already set to something
else.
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
    open(args.stub, 'wb').write(data)


if __name__ == '__main__':
    main()
