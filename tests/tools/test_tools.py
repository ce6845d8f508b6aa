#!/usr/bin/env python3
"""Tests of the host tools stub_balance and mksfx.

    test_tools.py STUB_BALANCE MKSFX

Stubs are small synthetic PE files (headers, one .data section holding the
balance marker, pseudo-random contents); archives come from tests/data.
"""
import os
import random
import re
import struct
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
MATRIX = os.path.join(ROOT, 'tests', 'data', 'lha', 'generated', 'archives')
STUB_BALANCE = MKSFX = None


def read(path, mode='rb'):
    with open(path, mode) as f:
        return f.read()


def marker():
    text = read(os.path.join(ROOT, 'platform', 'win32', 'stub_balance.h'), 'r')
    return int(re.search(r'StubBalanceMarker = (0x[0-9A-Fa-f]+)u', text).group(1), 16)


def synthetic_pe(size, marker_at=0x200, seed=1):
    """A PE image whose .data section starts at file offset 0x200."""
    rng = random.Random(seed)
    b = bytearray(rng.getrandbits(8) for _ in range(size))
    b[:0x200] = bytes(0x200)
    b[0:2] = b'MZ'
    struct.pack_into('<I', b, 0x3C, 0x40)
    b[0x40:0x44] = b'PE\0\0'
    struct.pack_into('<HH', b, 0x44, 0x14C, 1)
    struct.pack_into('<H', b, 0x54, 0xE0)
    struct.pack_into('<HI', b, 0x58, 0x10B, 0)
    struct.pack_into('<I', b, 0x58 + 64, 0x1234ABCD)  # a checksum from the linker
    section = 0x58 + 0xE0
    b[section:section + 8] = b'.data\0\0\0'
    struct.pack_into('<IIII', b, section + 8, 0x200, 0x1000, 0x200, 0x200)
    struct.pack_into('<I', b, marker_at, marker())
    return bytes(b)


def xor_words(data):
    x = 0
    for (w,) in struct.iter_unpack('<I', data):
        x ^= w
    return x


def run(*args):
    return subprocess.run(args, capture_output=True, text=True)


class Scratch(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()

    def tearDown(self):
        self.dir.cleanup()

    def path(self, name, content=None):
        p = os.path.join(self.dir.name, name)
        if content is not None:
            with open(p, 'wb') as f:
                f.write(content)
        return p

    def balanced_stub(self, size, seed=1, edit=None):
        raw = bytearray(synthetic_pe(size, seed=seed))
        if edit:
            edit(raw)
        out = self.path('stub%d.exe' % seed)
        r = run(STUB_BALANCE, self.path('raw%d.exe' % seed, bytes(raw)), out)
        self.assertEqual(r.returncode, 0, r.stderr)
        return out


class StubBalanceTest(Scratch):
    def test_pads_and_balances_changing_only_word_and_checksum(self):
        raw = synthetic_pe(1000)
        out = self.path('out.exe')
        r = run(STUB_BALANCE, self.path('raw.exe', raw), out)
        self.assertEqual(r.returncode, 0, r.stderr)
        done = read(out)
        self.assertEqual(len(done), 1024)
        self.assertEqual(xor_words(done), 0)
        self.assertEqual(done[1000:], bytes(24))
        changed = [i for i in range(1000) if done[i] != raw[i]]
        self.assertTrue(set(changed) <= set(range(0x200, 0x204)) | set(range(0x98, 0x9C)), changed)
        self.assertEqual(struct.unpack_from('<I', done, 0x98)[0], 0)

    def test_refuses_a_stub_without_the_marker_first_in_data(self):
        misplaced = self.path('misplaced.exe', synthetic_pe(1024, marker_at=0x204))
        self.assertEqual(run(STUB_BALANCE, misplaced).returncode, 1)
        once = self.balanced_stub(1024)
        self.assertEqual(run(STUB_BALANCE, once).returncode, 1, 'balanced twice')


class MksfxTest(Scratch):
    def test_joins_stub_and_archive(self):
        stub = self.balanced_stub(2048)
        archive = os.path.join(MATRIX, 'tree', 'tree_lh5_h1.lzh')
        out = self.path('out.exe')
        r = run(MKSFX, stub, archive, out)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertNotIn('warning', r.stderr)
        self.assertEqual(read(out), read(stub) + read(archive))

    def test_accepts_an_archive_at_the_last_offset_the_stub_searches(self):
        stub = self.balanced_stub(65536, seed=3)
        r = run(MKSFX, stub, os.path.join(MATRIX, 'matrix', 'lh0_h1.lzh'), self.path('out.exe'))
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn('archive at offset 65536', r.stdout)

    def test_names_every_entry_the_stub_refuses(self):
        stub = self.balanced_stub(2048)
        r = run(MKSFX, stub, os.path.join(MATRIX, 'matrix', 'lh7_h1.lzh'), self.path('out.exe'))
        self.assertEqual(r.returncode, 0, r.stderr)
        for name in ['empty.bin', 'one.bin', 'short.txt', 'text100k.txt', 'zeros70000.bin']:
            self.assertRegex(r.stderr, r'warning: .*entry %s \(-lh7-\) will be refused' % re.escape(name))

    def test_judges_a_header_lookalike_in_the_stub_as_the_stub_does(self):
        # '-' at offsets 2 and 6 after a 512-byte boundary make the stub's
        # search read a header there: a zero first byte reads as the end of
        # an archive and the search goes on; anything else here is damage.
        cases = [('read as end of archive', 0, 0), ('read as damaged', 0x30, 1)]
        for what, first, code in cases:
            with self.subTest(what):
                def lookalike(raw):
                    raw[1024] = first
                    raw[1024 + 2] = raw[1024 + 6] = ord('-')
                stub = self.balanced_stub(2048, seed=code + 5, edit=lookalike)
                r = run(MKSFX, stub, os.path.join(MATRIX, 'matrix', 'lh0_h1.lzh'), self.path('out.exe'))
                self.assertEqual(r.returncode, code, r.stderr)
                if code:
                    self.assertIn('"The archive is damaged."', r.stderr)

    def test_reports_a_hidden_first_entry_and_counts_only_the_rest(self):
        # A level-0 header for a 3-byte stored entry named "!".
        h = bytearray(struct.pack('<BB5sIIIBBB1sH', 23, 0, b'-lh0-', 3, 3, 0x2A210000, 0x20, 0, 1, b'!', 0))
        h[1] = sum(h[2:]) & 0xFF
        archive = self.path('hidden.lzh', bytes(h) + b'abc' + read(os.path.join(MATRIX, 'matrix', 'lh0_h1.lzh')))
        r = run(MKSFX, self.balanced_stub(2048), archive, self.path('out.exe'))
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn('"!" is hidden', r.stdout)
        self.assertIn('5 entries', r.stdout)

    def test_refuses_what_the_stub_could_not_run(self):
        good_archive = os.path.join(MATRIX, 'matrix', 'lh0_h1.lzh')
        good_stub = self.balanced_stub(2048)
        damaged = bytearray(read(good_stub))
        damaged[700] ^= 1
        junk = self.path('junk.lzh', b'not an archive at all, just text')
        cases = [
            ('unbalanced stub', self.path('damaged.exe', bytes(damaged)), good_archive),
            ('unaligned stub', self.path('short.exe', read(good_stub)[:2044]), good_archive),
            ('archive beyond 64 KiB', self.balanced_stub(65536 + 512, seed=2), good_archive),
            ('no header first', good_stub, junk),
        ]
        for what, stub, archive in cases:
            with self.subTest(what):
                out = self.path('out.exe')
                r = run(MKSFX, stub, archive, out)
                self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
                self.assertIn('error', r.stderr)
                self.assertFalse(os.path.exists(out))

    def test_refuses_an_archive_whose_packed_data_is_cut_short(self):
        # The last entry, zeros70000.bin, is stored: cut inside its data.
        whole = read(os.path.join(MATRIX, 'matrix', 'lh0_h1.lzh'))
        out = self.path('out.exe')
        r = run(MKSFX, self.balanced_stub(2048), self.path('cut.lzh', whole[:len(whole) - 100]), out)
        self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
        self.assertIn('zeros70000.bin runs past the end', r.stderr)
        self.assertFalse(os.path.exists(out))


if __name__ == '__main__':
    STUB_BALANCE, MKSFX = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1])
