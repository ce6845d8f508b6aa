#!/usr/bin/env python3
"""Build check of a finished stub.

    check_pe.py [--format lha|rar] [--window BYTES] [--map LINK.map]
                [--objdump OBJDUMP] [--max-size BYTES] [--install DEST] STUB.exe

Fails (exit status 1, every violation listed) unless STUB.exe is:
  - a PE32 image for i386, a GUI program (subsystem 2), with subsystem
    version and operating-system version 4.0, so that Windows 95 loads it;
  - importing only from KERNEL32 (which every process has loaded before
    its first instruction; every other library is loaded at run time from
    the system directory), by name, and only the functions of
    ALLOWED_IMPORTS below, every one of which Windows 95 has; in particular
    no C runtime DLL, no delay-loaded and no TLS data;
  - marked DYNAMICBASE and NXCOMPAT, not marked as stripped of
    relocations, with a base-relocation directory whose every fixup is a
    32-bit address inside the image;
  - carrying a load-configuration record of 64 bytes whose
    DependentLoadFlags is LOAD_LIBRARY_SEARCH_SYSTEM32;
  - carrying dialogs 102 and 103, icon group 101 and manifest 1;
  - balanced: its size a multiple of 512 and the XOR of its 32-bit
    little-endian words zero;
  - for --format lha (the default): free of places that look like an
    archive header's method field ('-' at offsets 2 and 6 after a 512-byte
    boundary), which the stub's archive search would stop at;
  - for --format rar: marked with "ROVE" at file offset 28, free of the
    7-byte RAR marker anywhere in its bytes (the stub scans itself for it
    from offset 0) and holding its own copy of the marker with 'S' first;
  - made of sections whose raw data is each below 64 KiB, and, with
    --window, with at least BYTES of uninitialised data (the decoders'
    window must not grow the file);
  - at most --max-size bytes (default 32 KiB).
With the linker's map file it also checks that the entry point is SfxMain,
that StubBalanceWord is the first word of .data, and that no static
constructors were linked in.  With the toolchain's objdump it checks that
the code (.text up to __code_end__ of the map, where the constants begin)
uses no instruction later than the 486's (such as those a library built for
a newer processor would bring in).  Prints the size and the
imported functions.
With --install the stub is moved to DEST once it has passed, so that a
stub that fails never appears under the name it would be used by.
"""
import argparse
import os
import re
import struct
import subprocess
import sys

# Every function the stubs may import.  All of them are part of the Win32
# API of Windows 95 (the first release), exported by name from these DLLs.
ALLOWED_IMPORTS = {
    'KERNEL32.DLL': {
        # files
        'CreateFileA', 'ReadFile', 'WriteFile', 'SetFilePointer', 'GetFileSize',
        'CloseHandle', 'DeleteFileA',
        # attributes and times
        'GetFileAttributesA', 'SetFileAttributesA', 'SetFileTime',
        'DosDateTimeToFileTime', 'LocalFileTimeToFileTime', 'FileTimeToLocalFileTime',
        'FileTimeToDosDateTime',
        # directories and paths
        'CreateDirectoryA', 'SetCurrentDirectoryA', 'GetCurrentDirectoryA',
        'GetFullPathNameA', 'GetDiskFreeSpaceA', 'GetModuleFileNameA',
        'GetSystemDirectoryA',
        # process, modules and memory
        'GetModuleHandleA', 'GetProcAddress', 'LoadLibraryA', 'ExitProcess',
        'GlobalAlloc', 'GlobalFree', 'lstrcmpiA', 'GetTickCount',
        # code pages
        'IsDBCSLeadByte',
    },
}

# (type, id) of the resources every stub carries.
REQUIRED_RESOURCES = [(5, 102, 'dialog 102'), (5, 103, 'dialog 103'),
                      (14, 101, 'icon group 101'), (24, 1, 'manifest 1')]

# The RAR marker block, and the stub's copy of it as the image holds it.
RAR_MARKER = b'Rar!\x1a\x07\x00'
HELD_RAR_MARKER = b'S' + RAR_MARKER[1:]
ROVE_OFFSET = 28
# No section of a stub has this much initialised data: a larger one would
# mean that a big buffer landed in the file.
MAX_SECTION_RAW = 65536

IMAGE_FILE_MACHINE_I386 = 0x14C
PE32_MAGIC = 0x10B
SUBSYSTEM_WINDOWS_GUI = 2
DIR_IMPORT, DIR_RESOURCE, DIR_BASERELOC, DIR_TLS, DIR_LOAD_CONFIG, DIR_DELAY_IMPORT = 1, 2, 5, 9, 10, 13
IMAGE_FILE_RELOCS_STRIPPED = 0x0001
DLLCHARACTERISTICS_DYNAMIC_BASE = 0x0040
DLLCHARACTERISTICS_NX_COMPAT = 0x0100
IMAGE_REL_BASED_ABSOLUTE, IMAGE_REL_BASED_HIGHLOW = 0, 3
LOAD_CONFIG_SIZE = 64
LOAD_CONFIG_DEPENDENT_FLAGS = 0x36
LOAD_LIBRARY_SEARCH_SYSTEM32 = 0x800


# Instructions the 486 lacks: Pentium (rdtsc, cmpxchg8b, rdmsr), Pentium
# Pro and later (conditional moves, fcomi, the long nop forms, sysenter),
# and any MMX or SSE register.
LATER_MNEMONICS = re.compile(r'^(cmov\w+|fcmov\w+|fu?comip?|rdtsc|rdtscp|rdpmc|rdmsr|wrmsr|'
                             r'cmpxchg8b|sysenter|sysexit|nopw|nopl|endbr32)$')
LATER_REGISTERS = re.compile(r'%x?mm\d')


def later_instructions(objdump, path, code_end):
    """Lines of the disassembly of .text (up to the address code_end, when
    given) that a 486 cannot execute."""
    command = [objdump, '-d', '--no-show-raw-insn', '-j', '.text']
    if code_end is not None:
        command.append('--stop-address=0x%x' % code_end)
    out = subprocess.run(command + [path], capture_output=True, text=True, check=True).stdout
    found = []
    for line in out.splitlines():
        m = re.match(r'^\s*[0-9a-f]+:\t(\S+)\s*(.*)$', line)
        if m and (LATER_MNEMONICS.match(m.group(1)) or LATER_REGISTERS.search(m.group(2))):
            found.append(line.strip())
    return found


class Image:
    """A PE file's headers and its RVA-to-offset mapping."""

    def __init__(self, data):
        self.data = data
        if data[:2] != b'MZ':
            raise ValueError('not an MZ executable')
        pe = self.u32(0x3C)
        if data[pe:pe + 4] != b'PE\0\0':
            raise ValueError('no PE signature')
        self.machine, nsections = struct.unpack_from('<HH', data, pe + 4)
        self.characteristics = self.u16(pe + 22)
        opt = pe + 24
        opt_size = self.u16(pe + 20)
        self.magic = self.u16(opt)
        if self.magic != PE32_MAGIC:
            raise ValueError('not a PE32 image (optional header magic 0x%x)' % self.magic)
        self.entry = self.u32(opt + 16)
        self.image_base = self.u32(opt + 28)
        self.image_size = self.u32(opt + 56)
        self.dll_characteristics = self.u16(opt + 70)
        self.os_version = (self.u16(opt + 40), self.u16(opt + 42))
        self.subsystem_version = (self.u16(opt + 48), self.u16(opt + 50))
        self.subsystem = self.u16(opt + 68)
        ndirs = self.u32(opt + 92)
        self.dirs = [struct.unpack_from('<II', data, opt + 96 + 8 * i) for i in range(min(ndirs, 16))]
        self.dirs += [(0, 0)] * (16 - len(self.dirs))
        self.sections = []
        for i in range(nsections):
            s = opt + opt_size + 40 * i
            name = data[s:s + 8].rstrip(b'\0').decode('latin-1')
            vsize, va, rawsize, rawptr = struct.unpack_from('<IIII', data, s + 8)
            self.sections.append((name, va, max(vsize, rawsize), rawptr, rawsize))

    def u16(self, at):
        return struct.unpack_from('<H', self.data, at)[0]

    def u32(self, at):
        return struct.unpack_from('<I', self.data, at)[0]

    def offset(self, rva):
        for name, va, size, rawptr, rawsize in self.sections:
            if va <= rva < va + size:
                if rva - va >= rawsize:
                    raise ValueError('RVA 0x%x lies in uninitialised data' % rva)
                return rawptr + rva - va
        raise ValueError('RVA 0x%x is in no section' % rva)

    def cstring(self, rva):
        at = self.offset(rva)
        end = self.data.index(b'\0', at)
        return self.data[at:end].decode('latin-1')

    def section(self, name):
        for s in self.sections:
            if s[0] == name:
                return s
        return None


def read_imports(img, problems):
    """{DLL name as stored: [function names]}; ordinal imports are problems."""
    rva, size = img.dirs[DIR_IMPORT]
    imports = {}
    if not rva:
        return imports
    at = img.offset(rva)
    while True:
        lookup, _, _, name_rva, thunk = struct.unpack_from('<IIIII', img.data, at)
        if not (lookup or name_rva or thunk):
            break
        dll = img.cstring(name_rva)
        names = imports.setdefault(dll, [])
        t = img.offset(lookup or thunk)
        while True:
            entry = img.u32(t)
            if entry == 0:
                break
            if entry & 0x80000000:
                problems.append('%s is imported by ordinal %d' % (dll, entry & 0xFFFF))
            else:
                names.append(img.cstring(entry + 2))
            t += 4
        at += 20
    return imports


def check_relocations(img, problems):
    """The number of fixups of the base-relocation directory; every one
    must be a 32-bit address (HIGHLOW) at a place of the image's file data
    that holds an address inside the image."""
    rva, size = img.dirs[DIR_BASERELOC]
    if not rva or not size:
        problems.append('the image has no base-relocation directory')
        return 0
    at, end = img.offset(rva), img.offset(rva) + size
    count = 0
    while at < end:
        page, block = struct.unpack_from('<II', img.data, at)
        if block < 8 or block % 4 or at + block > end or page % 4096:
            problems.append('base-relocation block at 0x%x is malformed (page 0x%x, size %d)'
                            % (at, page, block))
            return count
        for k in range(8, block, 2):
            entry = img.u16(at + k)
            kind, where = entry >> 12, page + (entry & 0xFFF)
            if kind == IMAGE_REL_BASED_ABSOLUTE:
                continue
            if kind != IMAGE_REL_BASED_HIGHLOW:
                problems.append('fixup of type %d at RVA 0x%x' % (kind, where))
                continue
            value = img.u32(img.offset(where))
            if not img.image_base <= value < img.image_base + img.image_size:
                problems.append('fixup at RVA 0x%x holds 0x%x, outside the image' % (where, value))
            count += 1
        at += block
    if not count:
        problems.append('the base-relocation directory holds no fixups')
    return count


def check_load_config(img, problems):
    """The load-configuration record: 64 bytes, restricting the DLLs the
    stub's own DLLs load to the system directory."""
    rva, size = img.dirs[DIR_LOAD_CONFIG]
    if not rva:
        problems.append('the image has no load-configuration directory')
        return
    at = img.offset(rva)
    declared = img.u32(at)
    if size != LOAD_CONFIG_SIZE or declared != LOAD_CONFIG_SIZE:
        problems.append('load-configuration size %d (record says %d), not %d'
                        % (size, declared, LOAD_CONFIG_SIZE))
        return
    flags = img.u16(at + LOAD_CONFIG_DEPENDENT_FLAGS)
    if flags != LOAD_LIBRARY_SEARCH_SYSTEM32:
        problems.append('DependentLoadFlags is 0x%x, not LOAD_LIBRARY_SEARCH_SYSTEM32' % flags)


def read_resource_ids(img):
    """The set of (type, id) pairs with numeric type and id."""
    rva, size = img.dirs[DIR_RESOURCE]
    found = set()
    if not rva:
        return found
    base = img.offset(rva)

    def entries(at):
        named, numbered = struct.unpack_from('<HH', img.data, at + 12)
        for i in range(named + numbered):
            ident, target = struct.unpack_from('<II', img.data, at + 16 + 8 * i)
            yield ident, target

    for rtype, sub in entries(base):
        if rtype & 0x80000000 or not sub & 0x80000000:
            continue
        for rid, _ in entries(base + (sub & 0x7FFFFFFF)):
            if not rid & 0x80000000:
                found.add((rtype, rid))
    return found


def map_symbol(map_text, name):
    """The address of a symbol in an ld map file, or None."""
    m = re.search(r'^\s+0x([0-9a-fA-F]+)\s+_?%s(@\d+)?(\s+=.*)?\s*$' % re.escape(name), map_text, re.M)
    return int(m.group(1), 16) if m else None


def check(path, fmt, window, map_path, objdump, max_size, shown_name):
    data = open(path, 'rb').read()
    problems = []
    img = Image(data)

    if img.machine != IMAGE_FILE_MACHINE_I386:
        problems.append('machine 0x%x is not i386' % img.machine)
    if img.characteristics & 0x2000:
        problems.append('the image is a DLL')
    if img.subsystem != SUBSYSTEM_WINDOWS_GUI:
        problems.append('subsystem %d is not the GUI subsystem' % img.subsystem)
    if img.subsystem_version != (4, 0):
        problems.append('subsystem version %d.%d is not 4.0' % img.subsystem_version)
    if img.os_version != (4, 0):
        problems.append('operating-system version %d.%d is not 4.0' % img.os_version)
    if img.dirs[DIR_TLS][0]:
        problems.append('the image has TLS data')
    if img.dirs[DIR_DELAY_IMPORT][0]:
        problems.append('the image has delay-loaded imports')
    if img.dll_characteristics & DLLCHARACTERISTICS_DYNAMIC_BASE == 0:
        problems.append('the image is not marked DYNAMICBASE')
    if img.dll_characteristics & DLLCHARACTERISTICS_NX_COMPAT == 0:
        problems.append('the image is not marked NXCOMPAT')
    if img.characteristics & IMAGE_FILE_RELOCS_STRIPPED:
        problems.append('the image is marked as stripped of relocations')
    fixups = check_relocations(img, problems)
    check_load_config(img, problems)

    imports = read_imports(img, problems)
    for dll, names in sorted(imports.items()):
        allowed = ALLOWED_IMPORTS.get(dll.upper())
        if allowed is None:
            problems.append('imports from %s, which is not allowed' % dll)
            continue
        for n in names:
            if n not in allowed:
                problems.append('%s!%s is not on the list of Windows 95 functions' % (dll, n))

    resources = read_resource_ids(img)
    for rtype, rid, what in REQUIRED_RESOURCES:
        if (rtype, rid) not in resources:
            problems.append('%s is missing' % what)

    if len(data) % 512:
        problems.append('size %d is not a multiple of 512' % len(data))
    else:
        xor = 0
        for (w,) in struct.iter_unpack('<I', data):
            xor ^= w
        if xor:
            problems.append('XOR of the 32-bit words is 0x%08x, not 0' % xor)
    if fmt == 'lha':
        for k in range(0, len(data) - 6, 512):
            if data[k + 2] == 0x2D and data[k + 6] == 0x2D:
                problems.append('offset %d looks like the method field of an archive header' % k)
    else:
        if data[ROVE_OFFSET:ROVE_OFFSET + 4] != b'ROVE':
            problems.append('offset %d holds %r, not "ROVE"' % (ROVE_OFFSET, data[ROVE_OFFSET:ROVE_OFFSET + 4]))
        at = data.find(RAR_MARKER)
        if at >= 0:
            problems.append('the RAR marker is in the stub at offset %d' % at)
        if data.count(HELD_RAR_MARKER) != 1:
            problems.append("the stub holds its copy of the RAR marker ('S' first) %d times, not once"
                            % data.count(HELD_RAR_MARKER))
    uninitialised = 0
    for name, va, size, rawptr, rawsize in img.sections:
        if rawsize >= MAX_SECTION_RAW:
            problems.append('section %s has %d bytes of raw data' % (name, rawsize))
        uninitialised += max(size - rawsize, 0)
    if window and uninitialised < window:
        problems.append('%d bytes of uninitialised data, less than the window of %d'
                        % (uninitialised, window))
    if len(data) > max_size:
        problems.append('size %d is above the limit of %d bytes' % (len(data), max_size))

    code_end = None
    if map_path:
        map_text = open(map_path, encoding='latin-1').read()
        code_end = map_symbol(map_text, '__code_end__')
        if code_end is None:
            problems.append('__code_end__ is not in the map file')
        entry = map_symbol(map_text, 'SfxMain')
        if entry is None:
            problems.append('SfxMain is not in the map file')
        elif entry != img.image_base + img.entry:
            problems.append('the entry point 0x%x is not SfxMain (0x%x)' % (img.image_base + img.entry, entry))
        word = map_symbol(map_text, 'StubBalanceWord')
        data_section = img.section('.data')
        if word is None or data_section is None:
            problems.append('StubBalanceWord or .data is missing')
        elif word != img.image_base + data_section[1]:
            problems.append('StubBalanceWord (0x%x) is not the first word of .data (0x%x)'
                            % (word, img.image_base + data_section[1]))
        for m in re.finditer(r'^\s*(\.ctors|\.init_array)\S*\s+0x[0-9a-fA-F]+\s+0x([0-9a-fA-F]+)\s+\S',
                             map_text, re.M):
            if int(m.group(2), 16):
                problems.append('static constructors are linked in (%s)' % m.group(0).strip())

    if objdump:
        later = later_instructions(objdump, path, code_end)
        for line in later[:10]:
            problems.append('instruction the 486 lacks: %s' % line)
        if len(later) > 10:
            problems.append('... and %d more such instructions' % (len(later) - 10))

    print('%s: %d bytes (limit %d), %d fixups' % (shown_name, len(data), max_size, fixups))
    for dll, names in sorted(imports.items()):
        print('  %s: %s' % (dll, ' '.join(sorted(names))))
    for p in problems:
        print('%s: error: %s' % (shown_name, p), file=sys.stderr)
    return not problems


def main():
    ap = argparse.ArgumentParser(description='Checks a finished stub.')
    ap.add_argument('--format', choices=('lha', 'rar'), default='lha',
                    help='the archive format the stub extracts')
    ap.add_argument('--window', type=int, default=0,
                    help='bytes of window memory that must be uninitialised data')
    ap.add_argument('--map', help="the linker's map file")
    ap.add_argument('--objdump', help="the toolchain's objdump, to check the instruction set")
    ap.add_argument('--max-size', type=int, default=32768)
    ap.add_argument('--install', metavar='DEST', help='move the stub here when it passes')
    ap.add_argument('stub')
    args = ap.parse_args()
    shown_name = args.install or args.stub
    try:
        ok = check(args.stub, args.format, args.window, args.map, args.objdump, args.max_size,
                   shown_name)
        if ok and args.install:
            os.replace(args.stub, args.install)
    except (ValueError, struct.error, OSError, subprocess.CalledProcessError) as e:
        print('%s: error: %s' % (shown_name, e), file=sys.stderr)
        ok = False
    sys.exit(0 if ok else 1)


if __name__ == '__main__':
    main()
