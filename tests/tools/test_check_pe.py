#!/usr/bin/env python3
"""Tests of the stub check tools/stub_build/check_pe.py on the built stubs.

    test_check_pe.py [LHASFX.exe RARSFX.exe]     (default: build/win32/)

Each built stub passes the check; copies of it with one loader-relevant
fault each (a library import beyond KERNEL32, a cleared DYNAMICBASE or
NXCOMPAT flag, relocations marked stripped or missing, a fixup pointing
outside the image, no load configuration or one that does not restrict
dependent loads) fail it with the matching message.
"""
import os
import struct
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
CHECK = os.path.join(ROOT, 'tools', 'stub_build', 'check_pe.py')
STUBS = {'lha': os.path.join(ROOT, 'build', 'win32', 'lhasfx.exe'),
         'rar': os.path.join(ROOT, 'build', 'win32', 'rarsfx.exe')}


def headers(data):
    """(PE header offset, optional header offset) of a PE image."""
    pe = struct.unpack_from('<I', data, 0x3C)[0]
    return pe, pe + 24


def offset(data, rva):
    pe, opt = headers(data)
    count = struct.unpack_from('<H', data, pe + 6)[0]
    table = opt + struct.unpack_from('<H', data, pe + 20)[0]
    for i in range(count):
        va, rawsize, rawptr = struct.unpack_from('<III', data, table + 40 * i + 12)
        if va <= rva < va + rawsize:
            return rawptr + rva - va
    raise ValueError('RVA 0x%x has no file data' % rva)


def directory(data, index):
    return struct.unpack_from('<II', data, headers(data)[1] + 96 + 8 * index)


def set_directory(data, index, rva, size):
    struct.pack_into('<II', data, headers(data)[1] + 96 + 8 * index, rva, size)


def clear_dll_flag(bit):
    def fault(data):
        at = headers(data)[1] + 70
        struct.pack_into('<H', data, at, struct.unpack_from('<H', data, at)[0] & ~bit)
    return fault


def mark_relocs_stripped(data):
    at = headers(data)[0] + 22
    struct.pack_into('<H', data, at, struct.unpack_from('<H', data, at)[0] | 1)


def fixup_outside(data):
    """The first fixup's target gets an address far above the image."""
    rva, _ = directory(data, 5)
    page = struct.unpack_from('<I', data, offset(data, rva))[0]
    entry = struct.unpack_from('<H', data, offset(data, rva) + 8)[0]
    struct.pack_into('<I', data, offset(data, page + (entry & 0xFFF)), 0x7FFF0000)


def shell_import(data):
    """The imported library's name becomes SHELL32.dll."""
    at = bytes(data).find(b'KERNEL32.dll\0')
    data[at:at + 13] = b'SHELL32.dll\0\0'


def load_flags(value):
    def fault(data):
        rva, _ = directory(data, 10)
        struct.pack_into('<H', data, offset(data, rva) + 0x36, value)
    return fault


# (name, fault, a message check_pe must print)
FAULTS = [
    ('another library', shell_import, 'imports from SHELL32.dll, which is not allowed'),
    ('no DYNAMICBASE', clear_dll_flag(0x40), 'not marked DYNAMICBASE'),
    ('no NXCOMPAT', clear_dll_flag(0x100), 'not marked NXCOMPAT'),
    ('relocations stripped', mark_relocs_stripped, 'marked as stripped of relocations'),
    ('no relocations', lambda d: set_directory(d, 5, 0, 0), 'no base-relocation directory'),
    ('fixup outside', fixup_outside, 'outside the image'),
    ('no load configuration', lambda d: set_directory(d, 10, 0, 0),
     'no load-configuration directory'),
    ('dependent loads unrestricted', load_flags(0), 'DependentLoadFlags is 0x0'),
    ('load configuration size', lambda d: set_directory(d, 10, directory(d, 10)[0], 72),
     'load-configuration size 72'),
]


def run_check(path, fmt):
    return subprocess.run([sys.executable, CHECK, '--format', fmt, '--max-size', '65536', path],
                          capture_output=True, text=True)


class CheckPe(unittest.TestCase):
    def test_built_stubs_pass(self):
        for fmt, stub in STUBS.items():
            result = run_check(stub, fmt)
            self.assertEqual(result.returncode, 0, '%s: %s' % (stub, result.stderr))

    def test_each_fault_is_reported(self):
        with tempfile.TemporaryDirectory() as tmp:
            for fmt, stub in STUBS.items():
                with open(stub, 'rb') as f:
                    original = bytearray(f.read())
                for name, fault, message in FAULTS:
                    with self.subTest(stub=fmt, fault=name):
                        data = bytearray(original)
                        fault(data)
                        path = os.path.join(tmp, 'faulty.exe')
                        with open(path, 'wb') as f:
                            f.write(data)
                        result = run_check(path, fmt)
                        self.assertEqual(result.returncode, 1)
                        self.assertIn(message, result.stderr)


if __name__ == '__main__':
    if len(sys.argv) >= 3 and not sys.argv[1].startswith('-'):
        STUBS['lha'], STUBS['rar'] = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
        del sys.argv[1:3]
    unittest.main(verbosity=1)
