#!/usr/bin/env python3
"""Tests of the host tools stub_balance and mksfx, and of the post-link step
tools/stub_build/set_pe_directories.py that cuts .data's trailing zeros from a stub.

    test_tools.py STUB_BALANCE MKSFX SFXRUN

SFXRUN (the stub's flow on the host) confirms what mksfx says the stub does.

Stubs are small synthetic PE files (headers, one .data section holding the
balance marker, pseudo-random contents; RAR stubs also carry "ROVE" at offset
28); LHA archives come from tests/data, RAR archives are built here.
"""
import os
import random
import re
import struct
import subprocess
import sys
import tempfile
import importlib.util
import unittest
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
MATRIX = os.path.join(ROOT, 'tests', 'data', 'lha', 'generated', 'archives')
STUB_BALANCE = MKSFX = SFXRUN = None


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
    # .data runs to the end of the file, as a linked stub's last section does.
    struct.pack_into('<IIII', b, section + 8, 0x200, 0x1000, max(size - 0x200, 4), 0x200)
    struct.pack_into('<I', b, marker_at, marker())
    return bytes(b)


def crc16(data):
    """CRC-16/ARC, the data check of LHA."""
    crc = 0
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return crc


def lha0(name, data=b'x', method=b'-lh0-', attr=0x20, dostime=0x2A210000, packed=None, size=None, crc=None):
    """A level-0 LHA entry: header (with its checksum and the data's CRC-16,
    or the sizes and CRC given) and data, stored as given."""
    packed = len(data) if packed is None else packed
    size = len(data) if size is None else size
    h = bytearray(struct.pack('<BB5sIIIBBB', 22 + len(name), 0, method, packed & 0xFFFFFFFF, size & 0xFFFFFFFF,
                              dostime, attr, 0, len(name)) + name +
                  struct.pack('<H', crc16(data) if crc is None else crc))
    h[1] = sum(h[2:]) & 0xFF
    return bytes(h) + data


def xor_words(data):
    x = 0
    for (w,) in struct.iter_unpack('<I', data):
        x ^= w
    return x


RAR_MARKER = b'Rar!\x1a\x07\x00'


def rar_main_header(flags=0):
    return struct.pack('<HBHH6s', 0, 0x73, flags, 13, bytes(6))


def rar_file(name, data=b'x', flags=0, unp_ver=20, method=b'0', attr=0x20, unp_size=None, host_os=0, crc=None):
    """A file block: header (with its check value), name (str or bytes),
    packed data."""
    name = name.encode() if isinstance(name, str) else name
    fields = struct.pack('<BHHIIBIIBcHI', 0x74, flags, 32 + len(name), len(data),
                         len(data) if unp_size is None else unp_size, host_os,
                         zlib.crc32(data) if crc is None else crc, 0x4B2F6000, unp_ver, method, len(name), attr)
    return struct.pack('<H', zlib.crc32(fields + name) & 0xFFFF) + fields + name + data


def rar_archive(*files, main_flags=0):
    return RAR_MARKER + rar_main_header(main_flags) + b''.join(files)


def rove(raw):
    raw[28:32] = b'ROVE'


def run(*args):
    return subprocess.run(args, capture_output=True, text=True, timeout=30)


def run_bytes(*args):
    return subprocess.run(args, capture_output=True, timeout=30)


def sfxrun(target, archive):
    """Runs the stub's flow on the host into target (every question answered
    No); the result and the set of paths that landed, '/'-separated."""
    r = run(SFXRUN, '--target', target, archive)
    landed = {os.path.relpath(os.path.join(base, n), target).replace(os.sep, '/')
              for base, dirs, files in os.walk(target) for n in dirs + files}
    return r, landed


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
        r = run(STUB_BALANCE, once)
        self.assertEqual(r.returncode, 1, 'balanced twice')
        self.assertIn('use --rebalance', r.stderr)

    def test_rebalance_sets_the_word_of_a_changed_stub_again(self):
        stub = self.balanced_stub(2048)
        changed = bytearray(read(stub))
        changed[0x300] ^= 0x5A  # a resource edited after the build
        struct.pack_into('<I', changed, 0x98, 0x77)  # and a checksum filled in
        changed = self.path('changed.exe', bytes(changed))
        archive = os.path.join(MATRIX, 'matrix', 'lh0_h1.lzh')
        r = run(MKSFX, changed, archive, self.path('out.exe'))
        self.assertEqual(r.returncode, 1)
        self.assertIn('stub_balance --rebalance', r.stderr)
        before = read(changed)
        r = run(STUB_BALANCE, '--rebalance', changed)  # in place
        self.assertEqual(r.returncode, 0, r.stderr)
        done = read(changed)
        self.assertEqual(xor_words(done), 0)
        changed_at = [i for i in range(len(done)) if done[i] != before[i]]
        self.assertTrue(changed_at and set(changed_at) <= set(range(0x98, 0x9C)) | set(range(0x200, 0x204)),
                        changed_at)
        self.assertEqual(struct.unpack_from('<I', done, 0x98)[0], 0)
        self.assertEqual(run(MKSFX, changed, archive, self.path('out.exe')).returncode, 0)

    def test_rebalance_refuses_a_stub_with_an_archive_appended(self):
        joined = self.path('joined.exe', read(self.balanced_stub(2048)) +
                           read(os.path.join(MATRIX, 'matrix', 'lh0_h1.lzh')))
        before = read(joined)
        r = run(STUB_BALANCE, '--rebalance', joined)
        self.assertEqual(r.returncode, 1)
        self.assertIn("follow the stub's image (which ends at offset 2048)", r.stderr)
        self.assertEqual(read(joined), before)


def load_tool(path):
    name = os.path.basename(path)
    spec = importlib.util.spec_from_file_location(name, os.path.join(ROOT, 'tools', path + '.py'))
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


class CutDataZerosTest(unittest.TestCase):
    """The linked .data ends with uninitialised records whose zeros the
    linker writes into the file; they are cut off at __data_file_end__."""

    tool = load_tool('stub_build/set_pe_directories')

    @staticmethod
    def stub(data_bytes, stray=None):
        """A synthetic stub whose .data (at RVA 0x1000) holds data_bytes
        random bytes, then zeros up to the end of its raw data, 0x600 bytes
        (but a 1 at .data offset stray)."""
        raw = bytearray(synthetic_pe(0x200 + 0x600))
        struct.pack_into('<I', raw, 0x58 + 36, 0x200)  # file alignment
        struct.pack_into('<II', raw, 0x58 + 8, 0x800, 0)  # initialised, uninitialised sizes
        struct.pack_into('<I', raw, 0x58 + 0xE0 + 8, 0x5F0)  # .data's virtual size
        raw[0x200 + data_bytes:] = bytes(len(raw) - 0x200 - data_bytes)
        if stray is not None:
            raw[0x200 + stray] = 1
        return raw

    @staticmethod
    def map_text(end, near=((0x1038, 0x38), (0x1070, 0x138))):
        lines = ['                0x%08x                __data_file_end__ = .' % end,
                 ' *(SORT_BY_NAME(.bss$near*))']
        lines += [' .bss$near$%d    0x%08x      0x%x ltrans0.o' % (i, at, size) for i, (at, size) in enumerate(near)]
        return '\n'.join(lines) + '\n'

    def test_cuts_the_zero_blocks_after_the_file_data(self):
        raw = self.stub(0x238)
        out = self.tool.cut_data_zeros('stub', raw, 0x40, self.map_text(0x1238))
        self.assertEqual(len(out), 0x600)
        self.assertEqual(bytes(out[0x200:0x438]), bytes(raw[0x200:0x438]))
        self.assertEqual(struct.unpack_from('<I', out, 0x58 + 0xE0 + 16)[0], 0x400)
        self.assertEqual(struct.unpack_from('<II', out, 0x58 + 8), (0x600, 0x200))

    def test_refusals(self):
        cases = [
            ('a byte other than zero in the blocks to cut', self.stub(0x238, stray=0x5FF),
             self.map_text(0x1238), 'bytes other than zero'),
            ('the end symbol outside .data', self.stub(0x238), self.map_text(0x3000), 'outside .data'),
        ]
        for what, raw, map_text, message in cases:
            with self.subTest(what):
                with self.assertRaises(SystemExit) as e:
                    self.tool.cut_data_zeros('stub', raw, 0x40, map_text)
                self.assertIn(message, str(e.exception))

    def test_near_records_must_follow_the_slots_without_a_gap(self):
        self.tool.check_near_records('stub', self.map_text(0x1038))
        cases = [('a gap after the slots', self.map_text(0x1034)),
                 ('a gap between the records', self.map_text(0x1038, ((0x1038, 0x38), (0x1078, 0x138))))]
        for what, map_text in cases:
            with self.subTest(what):
                with self.assertRaises(SystemExit) as e:
                    self.tool.check_near_records('stub', map_text)
                self.assertIn('not right after', str(e.exception))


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

    def test_usage_errors(self):
        stub = self.balanced_stub(2048)
        for args in [(), (stub,), ('--tsv', stub), ('--list', '--tsv', stub, stub, stub), ('--bogus', stub),
                     ('--list', '--oem-to-ansi', self.path('short.bin', bytes(255)), stub)]:
            with self.subTest(args=args):
                self.assertEqual(run(MKSFX, *args).returncode, 2)

    def test_refused_entries_are_errors_unless_allowed(self):
        stub = self.balanced_stub(2048)
        archive = os.path.join(MATRIX, 'matrix', 'lh7_h1.lzh')
        for options, code, kind in [([], 1, 'error'), (['--allow-refused'], 0, 'warning')]:
            with self.subTest(options=options):
                out = self.path('out.exe')
                r = run(MKSFX, *options, stub, archive, out)
                self.assertEqual(r.returncode, code, r.stderr)
                for name in ['empty.bin', 'one.bin', 'short.txt', 'text100k.txt', 'zeros70000.bin']:
                    self.assertRegex(r.stderr, r'%s: .*entry %s \(-lh7-\) will be refused: the stub does not '
                                     r'extract -lh7- and shows "Version not supported\."' % (kind, re.escape(name)))
                self.assertEqual(os.path.exists(out), code == 0)

    def test_list_shows_what_the_stub_does_with_each_entry(self):
        # Level-2 headers with 0xFF separators, an entry name the stub
        # sanitises, directories; then level-0 entries: a hidden first
        # entry, a stored path that climbs out, a byte outside ASCII, a
        # method the stub refuses.
        tree = os.path.join(MATRIX, 'tree', 'tree_lh0_h2.lzh')
        mixed = lha0(b'!', b'abc') + lha0(b'..\\up.txt') + lha0(b'caf\x82.txt') + lha0(b'new.bin', method=b'-lh7-')
        cases = [
            (tree, 0, [
                'create           -  -lhd-   a/',
                'create           -  -lhd-   a/b/',
                'extract         15  -lh0-   a/b/c.txt',
                'extract         45  -lh0-   a/top.txt',
                'create           -  -lhd-   a/emptydir/',
                'extract         35  -lh0-   odd/we_ird_na_me  (stored as odd/we:ird*na?me.)',
                'extract         26  -lh0-   attr/readonly.txt',
                'extract         23  -lh0-   attr/hidden.txt',
                'extract         38  -lh0-   attr/rohidsys.txt',
                'mksfx: out.exe: 9 entries (0 refused), archive at offset 2048']),
            (self.path('mixed.lzh', mixed + b'\0'), 1, [
                'mksfx: the first entry "!" is hidden: the stub skips it',
                'skip             3  -lh0-   !  (the hidden first entry "!": skipped, never extracted)',
                'extract          1  -lh0-   NONAME/up.txt  (stored as ../up.txt)',
                'extract          1  -lh0-   caf\\x82.txt',
                'refuse           1  -lh7-   new.bin  the stub does not extract -lh7- and shows '
                '"Version not supported."',
                'mksfx: out.exe: 3 entries (1 refused), archive at offset 2048']),
        ]
        stub = self.balanced_stub(2048)
        for archive, code, lines in cases:
            with self.subTest(archive):
                out = self.path('out.exe')
                r = run(MKSFX, '--list', stub, archive, out)
                self.assertEqual(r.returncode, code, r.stderr)
                self.assertEqual([l.strip() for l in r.stdout.replace(out, 'out.exe').splitlines()], lines)
        # A finished program lists the same, and is left as it is.
        joined = self.path('joined.exe', read(stub) + read(tree))
        r = run(MKSFX, '--list', joined)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual([l.strip() for l in r.stdout.replace(joined, 'out.exe').splitlines()], cases[0][2])
        self.assertEqual(read(joined), read(stub) + read(tree))
        # The same for scripts, with what a check of the result needs.
        joined = self.path('joined.exe', read(stub) + mixed)
        r = run(MKSFX, '--list', '--tsv', '--allow-refused', joined)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual([l.split('\t') for l in r.stdout.splitlines()], [
            ['skip', '!', '3', 'crc16:%04x' % crc16(b'abc'), '2a210000', '20', '-lh0-', '!', '-', '1'],
            ['extract', 'NONAME/up.txt', '1', 'crc16:%04x' % crc16(b'x'), '2a210000', '20', '-lh0-', '../up.txt', '-',
             '1'],
            ['extract', 'caf\\x82.txt', '1', 'crc16:%04x' % crc16(b'x'), '2a210000', '20', '-lh0-', 'caf\\x82.txt',
             '-', '1'],
            ['refuse', 'new.bin', '1', 'crc16:%04x' % crc16(b'x'), '2a210000', '20', '-lh7-', 'new.bin',
             'the stub does not extract -lh7- and shows "Version not supported."', '1']])

    def test_every_byte_from_the_archive_is_shown_escaped(self):
        # Methods with a terminal's escape sequences, a bell, a tab, a
        # newline and a backslash; a name with an escape byte.
        archive = (lha0(b'a.txt', method=b'-\x1bc\x07-') + lha0(b'b.txt', method=b'-\x1b[A-') +
                   lha0(b'c\x1b.txt', method=b'-\t\n\\-') + b'\0')
        methods = ['-\\x1bc\\x07-', '-\\x1b[A-', '-\\x09\\x0a\\x5c-']
        stub = self.balanced_stub(2048)
        bare = self.path('methods.lzh', archive)
        joined = self.path('joined.exe', read(stub) + archive)
        listed = run_bytes(MKSFX, '--list', '--allow-refused', stub, bare, self.path('out.exe'))
        refused = run_bytes(MKSFX, stub, bare, self.path('out.exe'))
        tsv = run_bytes(MKSFX, '--list', '--tsv', '--allow-refused', joined)
        for r in listed, refused, tsv:
            self.assertNotRegex(r.stdout + r.stderr, rb'[\x00-\x08\x0b-\x1f\x7f-\xff]')
        lines = listed.stdout.decode().splitlines()
        self.assertEqual(len(lines), 4, lines)
        errors = refused.stderr.decode().splitlines()
        self.assertEqual(len(errors), 3, errors)
        for method, line, error in zip(methods, lines, errors):
            self.assertIn('  %s ' % method, line)
            self.assertIn('(%s) will be refused: the stub does not extract %s and shows' % (method, method), error)
        self.assertIn('c\\x1b.txt', lines[2])
        fields = [l.split('\t') for l in tsv.stdout.decode().splitlines()]
        self.assertEqual([len(f) for f in fields], [10, 10, 10])
        self.assertEqual([f[6] for f in fields], methods)
        # The preflight reads the same list.
        entries = load_tool('preflight').listing(MKSFX, joined)
        self.assertEqual([(e['method'], e['stored']) for e in entries],
                         list(zip(methods, ['a.txt', 'b.txt', 'c\\x1b.txt'])))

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


class MksfxRarTest(Scratch):
    def rar_stub(self, size=2048, seed=11, edit=None):
        def mark(raw):
            rove(raw)
            if edit:
                edit(raw)
        return self.balanced_stub(size, seed=seed, edit=mark)

    def mksfx(self, archive, stub=None, options=()):
        out = self.path('out.exe')
        if os.path.exists(out):
            os.remove(out)
        archive = self.path('archive.rar', archive)
        return run(MKSFX, *options, stub or self.rar_stub(), archive, out), out

    def test_joins_and_accepts_every_entry_the_stub_extracts(self):
        # Stored under either version, compressed 1.5 and 2.0, a directory
        # (never refused: it is only created, even with flags that would
        # refuse a file), a solid continuation, a big stub.
        archive = rar_archive(
            rar_file('a.txt', b'stored'),
            rar_file('old\\b.txt', b'stored', unp_ver=15),
            rar_file('c15.bin', b'packed', unp_ver=15, method=b'5', unp_size=100),
            rar_file('c20.bin', b'packed', method=b'1', flags=0x0010, unp_size=100),
            rar_file('dir', b'', attr=0x10, flags=0x0004),
            main_flags=0x0008)
        for size in (2048, 70144):
            with self.subTest(size=size):
                stub = self.rar_stub(size, seed=size)
                r, out = self.mksfx(archive, stub)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(r.stderr, '')
                self.assertIn('5 entries (0 refused), archive at offset %d' % size, r.stdout)
                self.assertEqual(read(out), read(stub) + archive)

    def test_names_every_entry_the_stub_refuses_with_the_reason(self):
        # name, block, reason in the order the stub checks (the first wins)
        cases = [
            ('enc.txt', dict(flags=0x0004), r'encrypted \(HEAD_FLAGS has 0x0004\); .*"The file is encrypted\."'),
            ('encsplit.txt', dict(flags=0x0006, unp_ver=29), r'encrypted \(HEAD_FLAGS has 0x0004\)'),
            ('before.txt', dict(flags=0x0001), r'continued from a previous volume \(HEAD_FLAGS has 0x0001\); '
                                               r'.*"The file is only partly in this archive\."'),
            ('after.txt', dict(flags=0x0002, method=b'9'), r'continued in the next volume \(HEAD_FLAGS has 0x0002\)'),
            ('v29.txt', dict(unp_ver=29), r'UNP_VER 29 \(the stub extracts 15 and 20\); .*"Version not supported\."'),
            ('v14.txt', dict(unp_ver=14), r'UNP_VER 14 '),
            ('m6.txt', dict(method=b'6'), r"METHOD '6' \(the stub extracts '0' to '5'\)"),
            ('mslash.txt', dict(method=b'/'), r"METHOD '/' "),
            ('both.txt', dict(unp_ver=36, method=b'\x01'), r"UNP_VER 36 .* and METHOD 0x01 "),
        ]
        archive = rar_archive(rar_file('fine.txt'), *[rar_file(n, **kw) for n, kw, _ in cases])
        for options, code, kind in [([], 1, 'error'), (['--allow-refused'], 0, 'warning')]:
            with self.subTest(options=options):
                r, out = self.mksfx(archive, options=options)
                self.assertEqual(r.returncode, code, r.stderr)
                self.assertEqual(os.path.exists(out), code == 0)
                lines = r.stderr.splitlines()
                self.assertEqual(len(lines), len(cases), r.stderr)
                for (name, _, reason), line in zip(cases, lines):
                    self.assertRegex(line, r'%s: .*entry %s \(m.+ v\d+\) will be refused: %s'
                                     % (kind, re.escape(name), reason))
                self.assertNotIn('fine.txt', r.stderr)
                self.assertIn('%d entries (%d refused)' % (len(cases) + 1, len(cases)), r.stdout)
        self.assertIn(r"(m\x01 v36)", lines[-1])

    def test_list_shows_names_with_slashes_and_sanitised(self):
        archive = rar_archive(rar_file('dir\\a.txt', b'abc'), rar_file('dir', b'', attr=0x10),
                              rar_file('..\\x'), rar_file('enc', flags=0x0004))
        r, _ = self.mksfx(archive, options=['--list', '--allow-refused'])
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual([l.strip() for l in r.stdout.splitlines()][:4], [
            'extract          3  m0 v20  dir/a.txt',
            'create           -  m0 v20  dir/',
            'extract          1  m0 v20  NONAME/x  (stored as ../x)',
            'refuse           1  m0 v20  enc  encrypted (HEAD_FLAGS has 0x0004); the stub shows '
            '"The file is encrypted."'])

    def test_0xff_separates_only_in_lha_directories_and_names_convert_as_told(self):
        # A conversion in which OEM 0xE4 gives 'S' (a best fit) and 0xB3 a
        # character the stub then sanitises; HOST_OS 2 names keep their bytes.
        table = bytearray(range(256))
        table[0xE4], table[0xB3] = ord('S'), ord('|')
        table = self.path('oem.bin', bytes(table))
        rar = rar_archive(rar_file(b'a\xffb.txt', host_os=2), rar_file(b'x\xe4y.txt'), rar_file(b'\xb3.txt'),
                          rar_file(b'k\xe4.txt', host_os=2))
        lzh = lha0(b'd\xffe.txt') + lha0(b'f\\g.txt') + b'\0'
        stored = ['a\\xffb.txt', 'x\\xe4y.txt', '\\xb3.txt', 'k\\xe4.txt']
        cases = [
            ('RAR', self.rar_stub(), rar, [], list(zip(stored, stored))),
            ('RAR converted', self.rar_stub(), rar, ['--oem-to-ansi', table],
             list(zip(['a\\xffb.txt', 'xSy.txt', '_.txt', 'k\\xe4.txt'], stored))),
            ('LHA', self.balanced_stub(2048), lzh, [], [('d/e.txt', 'd/e.txt'), ('f/g.txt', 'f/g.txt')]),
        ]
        for what, stub, archive, options, paths in cases:
            with self.subTest(what):
                r = run(MKSFX, '--list', '--tsv', *options, self.path('joined.exe', read(stub) + archive))
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual([tuple(l.split('\t')[1:8:6]) for l in r.stdout.splitlines()], paths)

    def test_solid_archive_stops_at_a_refused_entry(self):
        # The second entry is encrypted; a file and a directory follow.
        files = [rar_file('a.txt'), rar_file('b.txt', flags=0x0004), rar_file('c.txt'), rar_file('d', b'', attr=0x10)]
        reason = ("not reached: the stub's run ends at the refused entry b.txt (in a solid archive every entry "
                  "builds on the one before)")
        cases = [('solid', 0x0008, ['extract', 'refuse', 'stopped', 'stopped'], {'a.txt'}),
                 ('not solid', 0, ['extract', 'refuse', 'extract', 'create'], {'a.txt', 'c.txt', 'd'})]
        for what, main_flags, actions, landed in cases:
            archive = rar_archive(*files, main_flags=main_flags)
            for options, code in [(['--allow-refused'], 0), ([], 1)]:
                with self.subTest(what, options=options):
                    r, _ = self.mksfx(archive, options=['--list'] + options)
                    self.assertEqual(r.returncode, code, r.stderr)
                    lines = r.stdout.splitlines()
                    self.assertEqual([l.split()[0] for l in lines[:4]], actions)
                    if main_flags:
                        self.assertTrue(lines[2].endswith('c.txt  ' + reason), lines[2])
                        self.assertIn('entry d (m0 v20) will not be extracted: ' + reason, r.stderr)
                        self.assertIn('4 entries (1 refused, 2 not reached)', lines[4])
            with self.subTest(what, run='sfxrun'):
                self.assertEqual(sfxrun(self.path('out-' + what), self.path('archive.rar'))[1], landed)

    def test_agrees_with_the_stub_on_damage_it_meets_without_decoding(self):
        neg = lha0(b'p.txt', packed=-29)  # leads the walk back to its own header
        cases = [
            # what, archive, message (the stub shows "The archive is damaged.")
            ('RAR stored, sizes differ', rar_archive(rar_file('s.txt', b'12345', unp_size=3)),
             'entry s.txt is damaged: stored, but its packed size 5 differs from its unpacked size 3'),
            ('RAR 1.5 stored, CRC differs', rar_archive(rar_file('c.txt', b'abc', unp_ver=15, crc=1)),
             'entry c.txt is damaged: its stored data has the CRC 352441c2, its header says 00000001'),
            ('LHA -lh0-, sizes differ', lha0(b's.txt', b'12345', size=3) + b'\0',
             'entry s.txt is damaged: stored, but its packed size 5 differs from its unpacked size 3'),
            ('LHA -lz4-, CRC differs', lha0(b'c.txt', b'abc', method=b'-lz4-', crc=1) + b'\0',
             'entry c.txt is damaged: its stored data has the CRC %04x, its header says 0001' % crc16(b'abc')),
            ('LHA -lh5-, negative size', lha0(b'n.bin', b'abc', method=b'-lh5-', size=-16) + b'\0',
             'entry n.bin is damaged: unpacked size -16'),
            ('LHA, negative packed size', neg + b'\0', 'entry header at offset 2048 is damaged: packed size -29'),
        ]
        for what, archive, message in cases:
            with self.subTest(what):
                rar = archive.startswith(RAR_MARKER)
                bare = self.path('archive.' + ('rar' if rar else 'lzh'), archive)
                out = self.path('out.exe')
                r = run(MKSFX, self.rar_stub() if rar else self.balanced_stub(2048), bare, out)
                self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
                self.assertIn(message, r.stderr)
                self.assertIn('"The archive is damaged."', r.stderr)
                self.assertFalse(os.path.exists(out))
                result, _ = sfxrun(self.path('out-' + what), bare)
                self.assertIn('Error: The archive is damaged.', result.stderr)
        # Where the stub refuses the entry first, or never reaches it, it
        # does not meet the damage.
        mismatch = dict(data=b'12345', unp_size=3)
        for main_flags, files in [(0, [rar_file('e.txt', flags=0x0004, **mismatch)]),
                                  (0x0008, [rar_file('e.txt', flags=0x0004), rar_file('s.txt', **mismatch)])]:
            with self.subTest(main_flags=main_flags):
                r, _ = self.mksfx(rar_archive(*files, main_flags=main_flags), options=['--allow-refused'])
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertNotIn('damaged', r.stderr)

    def test_accepts_an_empty_name_in_the_last_block_as_the_stub_does(self):
        archive = rar_archive(rar_file('a.txt'), rar_file(b'', b''))
        r, _ = self.mksfx(archive, options=['--list'])
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual([l.strip() for l in r.stdout.splitlines()][:2],
                         ['extract          1  m0 v20  a.txt', 'extract          0  m0 v20  NONAME  (stored as )'])
        self.assertEqual(sfxrun(self.path('out'), self.path('archive.rar'))[1], {'a.txt', 'NONAME'})

    def test_reports_a_volume_of_a_multi_volume_archive(self):
        r, _ = self.mksfx(rar_archive(rar_file('a.txt'), main_flags=0x0001))
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertRegex(r.stderr, r'warning: .*volume of a multi-volume archive \(main header HEAD_FLAGS has 0x0001\)')
        self.assertIn('1 entries (0 refused)', r.stdout)

    def test_refuses_what_the_stub_could_not_run(self):
        good = rar_archive(rar_file('a.txt'), rar_file('b.txt', b'0123456789'))
        bad_crc = bytearray(good)
        bad_crc[len(RAR_MARKER) + 13 + 32] ^= 1  # a.txt's name
        def marker_inside(raw):
            raw[0x300:0x307] = RAR_MARKER
        lha_stub = self.balanced_stub(2048, seed=21)
        cases = [
            # what, archive, stub, message
            ('marker at an odd offset', b'\0\0' + good, None, 'offset 2050, not a multiple of 4'),
            ('stub would not balance', b'\1\0\0\0' + good, None, '"The self-extracting archive is damaged."'),
            ('marker in the stub', good, self.rar_stub(edit=marker_inside, seed=22),
             'the stub holds the RAR marker itself, at offset 768'),
            ('stub without the mark', good, lha_stub, 'no RAR stub (no "ROVE" at offset 28)'),
            ('LHA archive, RAR stub', read(os.path.join(MATRIX, 'matrix', 'lh0_h1.lzh')), None, 'is no RAR archive'),
            ('damaged file header', bytes(bad_crc), None, 'file header at offset 2068 is damaged'),
            ('packed data cut short', good[:-3], None, 'packed data of b.txt runs past the end'),
            ('bytes after the last block', good + b'\0\0\0', None, 'block at offset'),
            ('negative UNP_SIZE', rar_archive(rar_file('neg.bin', unp_size=0xFFFFFFF0)), None,
             'file header of neg.bin is damaged: UNP_SIZE -16'),
        ]
        for what, archive, stub, message in cases:
            with self.subTest(what):
                if what == 'LHA archive, RAR stub':
                    out = self.path('out.exe')
                    r = run(MKSFX, self.rar_stub(), self.path('a.lzh', archive), out)
                else:
                    r, out = self.mksfx(archive, stub)
                self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
                self.assertIn('error', r.stderr)
                self.assertIn(message, r.stderr)
                self.assertFalse(os.path.exists(out))


class MksfxOutTest(Scratch):
    """OUT is never one of the inputs, and it is replaced only by a result
    that passes."""

    def leftovers(self):
        return [n for n in os.listdir(self.dir.name) if '.mksfx-' in n]

    def test_out_that_is_an_input_is_a_usage_error(self):
        # An archive with a refused entry: a run that wrote OUT over it
        # would then remove it.
        stub = self.balanced_stub(2048, seed=11, edit=rove)
        archive = self.path('enc.rar', rar_archive(rar_file('enc.txt', flags=0x0004)))
        os.mkdir(self.path('sub'))
        os.link(archive, self.path('hard.rar'))
        os.symlink(archive, self.path('soft.rar'))
        before = {p: read(p) for p in (stub, archive)}
        cases = [('the archive', archive), ('the stub', stub), ('a hard link to the archive', self.path('hard.rar')),
                 ('a symbolic link to the archive', self.path('soft.rar')),
                 ('the archive spelt otherwise', os.path.join(self.dir.name, 'sub', '..', 'enc.rar'))]
        for what, out in cases:
            for options in ([], ['--allow-refused']):
                with self.subTest(what, options=options):
                    r = run(MKSFX, *options, stub, archive, out)
                    self.assertEqual(r.returncode, 2, r.stdout + r.stderr)
                    self.assertIn('is the same file as', r.stderr)
                    self.assertEqual({p: read(p) for p in before if os.path.exists(p)}, before)
        self.assertEqual(self.leftovers(), [])

    def test_only_a_result_that_passes_replaces_out(self):
        stub = self.balanced_stub(2048, seed=11, edit=rove)
        good = rar_archive(rar_file('a.txt'))
        cases = [('a refused entry', rar_archive(rar_file('enc.txt', flags=0x0004)), 1),
                 ('a damaged header', good[:-5] + b'\xff' + good[-4:], 1),
                 ('no archive at all', b'text', 1),
                 ('a result that passes', good, 0)]
        mask = os.umask(0o022)
        os.umask(mask)
        for what, archive, code in cases:
            with self.subTest(what):
                out = self.path('out.exe', b'the program made before')
                os.chmod(out, 0o600)
                r = run(MKSFX, stub, self.path('archive.rar', archive), out)
                self.assertEqual(r.returncode, code, r.stdout + r.stderr)
                self.assertEqual(read(out), read(stub) + archive if code == 0 else b'the program made before')
                self.assertEqual(os.stat(out).st_mode & 0o777, 0o666 & ~mask if code == 0 else 0o600)
                self.assertEqual(self.leftovers(), [])


class PreflightTest(Scratch):
    """What tools/preflight.py refuses before it starts Wine (exit 2); its
    runs under Wine are end-to-end cases."""

    def test_refuses_what_it_cannot_check(self):
        program = self.path('pack.exe', read(self.balanced_stub(2048)) +
                            read(os.path.join(MATRIX, 'matrix', 'lh0_h1.lzh')))
        cases = [
            ('missing program', [self.path('nothere.exe')], 'cannot open'),
            ('unknown answer', [program, '--answers', self.path('answers', b'yes\nmaybe\n')],
             'answers are yes, no or cancel'),
            ('program mksfx rejects', [self.path('junk.exe', b'MZ' + bytes(2000))], 'mksfx cannot run'),
            ('bare archive', [os.path.join(MATRIX, 'matrix', 'lh0_h1.lzh')], 'is no Windows program'),
        ]
        for what, args, message in cases:
            with self.subTest(what):
                r = run(sys.executable, os.path.join(ROOT, 'tools', 'preflight.py'), '--mksfx', MKSFX, *args)
                self.assertEqual(r.returncode, 2, r.stdout + r.stderr)
                self.assertIn(message, r.stderr)


if __name__ == '__main__':
    STUB_BALANCE, MKSFX, SFXRUN = sys.argv[1:4]
    unittest.main(argv=sys.argv[:1])
