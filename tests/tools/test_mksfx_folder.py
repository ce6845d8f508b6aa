#!/usr/bin/env python3
"""Tests of mksfx packing a folder: mksfx [options] [STUB.exe] DIR OUT.exe.

    test_mksfx_folder.py STUB_BALANCE MKSFX SFXRUN

The packed program goes through sfxrun (the stub's flow on the host), so a
tree round-trips through our writer, the stub's header reader, decoders and
output step; the stubs are the synthetic ones of test_tools.py.
"""
import os
import random
import shutil
import subprocess
import sys
import unittest

import test_tools
from test_tools import Scratch, read, rove

# Times are compared in UTC, where the MS-DOS times the stub sets are the
# Unix times rounded down to even seconds.
ENV = dict(os.environ, TZ='UTC')
ENV.pop('SOURCE_DATE_EPOCH', None)


def mksfx(*args, env=ENV):
    return subprocess.run((test_tools.MKSFX,) + args, capture_output=True, text=True, timeout=60, env=env)


def escaped(stored):
    """A stored path as mksfx shows it: '\\' and bytes outside printable
    ASCII as \\xNN."""
    return ''.join(chr(c) if 0x20 <= c < 0x7F and c != 0x5C else '\\x%02x' % c for c in stored)


def tree_files(root):
    """Every path below root ('/'-separated) with its kind, bytes, time and
    write bit."""
    found = {}
    for base, dirs, files in os.walk(root):
        for n in dirs + files:
            p = os.path.join(base, n)
            st = os.lstat(p)
            rel = os.path.relpath(p, root)
            found[rel] = (os.path.isdir(p), None if os.path.isdir(p) else read(p), int(st.st_mtime),
                          bool(st.st_mode & 0o200))
    return found


class FolderScratch(Scratch):
    def setUp(self):
        super().setUp()
        self.stub = self.balanced_stub(2048)

    def leftovers(self):
        return [n for n in os.listdir(self.dir.name) if '.mksfx-' in n]

    def make_tree(self, name, reverse=False):
        """A tree with every kind of entry: nested and empty directories, an
        empty and a 1-byte file, compressible and incompressible data,
        accented names, a read-only file, a SETUP.EXE below the top."""
        rng = random.Random(5)
        entries = [
            ('docs/', None), ('docs/empty/', None), ('docs/empty/deeper/', None), ('café/', None),
            ('café/naïve résumé.txt', 'Grüße, ça va?\n'.encode() * 50),
            ('docs/readme.txt', b'read me\n' * 3000),
            ('docs/empty.txt', b''), ('one', b'1'),
            ('noise.bin', bytes(rng.getrandbits(8) for _ in range(20000))),
            ('install/SETUP.EXE', b'MZ setup'), ('ro.txt', b'read-only\n'),
        ]
        root = self.path(name)
        os.mkdir(root)
        for path, data in (reversed(entries) if reverse else entries):
            p = os.path.join(root, path)
            if data is None:
                os.makedirs(p, exist_ok=True)
            else:
                os.makedirs(os.path.dirname(p), exist_ok=True)
                with open(p, 'wb') as f:
                    f.write(data)
        for i, (path, _) in enumerate(sorted(entries, reverse=True)):
            t = 1700000000 + 7 * i + 1  # odd seconds: the 2-second rounding shows
            os.utime(os.path.join(root, path), (t, t))
        os.chmod(os.path.join(root, 'ro.txt'), 0o444)
        return root


class PackFolderTest(FolderScratch):
    def test_every_kind_of_entry_round_trips_through_the_stubs_code(self):
        tree = self.make_tree('tree')
        want = tree_files(tree)
        for method, level, header in [('lh6', '6', '2'), ('lh5', '1', '2'), ('lh6', '9', '1')]:
            with self.subTest(method=method, level=level, header=header):
                out = self.path('out.exe')
                r = mksfx('--list', '--method', method, '--level', level, '--header-level', header,
                          self.stub, tree, out)
                self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
                tsv = mksfx('--list', '--tsv', out)
                stored = [line.split('\t')[7] for line in tsv.stdout.splitlines()]
                self.assertEqual(stored, [escaped(p) for p in sorted(p.encode('cp437') for p in want)])
                self.assertIn('offers to start install/SETUP.EXE', r.stdout)
                self.assertIn('packed %d entries, ' % len(want), r.stdout)
                self.assertIn('-%s-' % method, r.stdout)
                self.assertIn('-lh0-   noise.bin', r.stdout)
                target = self.path('x-' + method + header)
                run = subprocess.run([test_tools.SFXRUN, '--strict', '--target', target, out], capture_output=True,
                                     text=True, timeout=60, env=ENV)
                self.assertEqual(run.returncode, 0, run.stderr)
                got = tree_files(target)
                # sfxrun writes the names' OEM bytes as they are.
                got = {p.encode('utf-8', 'surrogateescape').decode('cp437'): v for p, v in got.items()}
                self.assertEqual(sorted(got), sorted(want))
                for p, (isdir, data, mtime, writable) in want.items():
                    self.assertEqual(got[p][:2], (isdir, data), p)
                    self.assertEqual(got[p][3], writable, p)
                    if not isdir:
                        self.assertEqual(got[p][2], mtime - mtime % 2, p)
                os.chmod(os.path.join(target, 'ro.txt'), 0o644)

    def test_the_same_tree_gives_the_same_bytes(self):
        a = self.make_tree('a')
        b = self.make_tree('b', reverse=True)
        outs = []
        for tree in (a, b):
            out = self.path(os.path.basename(tree) + '.exe')
            r = mksfx(self.stub, tree, out)
            self.assertEqual(r.returncode, 0, r.stderr)
            outs.append(read(out))
        self.assertEqual(outs[0], outs[1])
        # SOURCE_DATE_EPOCH caps every stored time.
        epoch = 1700000003
        out = self.path('epoch.exe')
        r = mksfx(self.stub, a, out, env=dict(ENV, SOURCE_DATE_EPOCH=str(epoch)))
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertNotEqual(read(out), outs[0])
        target = self.path('x')
        subprocess.run([test_tools.SFXRUN, '--target', target, out], capture_output=True, timeout=60, env=ENV)
        times = {p: v[2] for p, v in tree_files(target).items() if not v[0]}
        want = {p: min(v[2], epoch) for p, v in tree_files(a).items() if not v[0]}
        self.assertEqual({p.encode('utf-8', 'surrogateescape').decode('cp437'): t for p, t in times.items()},
                         {p: t - t % 2 for p, t in want.items()})
        os.chmod(os.path.join(target, 'ro.txt'), 0o644)

    def test_names_in_other_code_pages(self):
        cases = [('Жук.txt', '866', 0, '\\xc6\\xf3\\xea.txt'), ('Жук.txt', '437', 1, 'cannot be written in code page 437'),
                 ('Ä.txt', '850', 0, '\\xc4.txt'), ('Ω.txt', '437', 1, 'and its ANSI code page 1252')]
        for i, (name, cp, code, text) in enumerate(cases):
            with self.subTest(name=name, codepage=cp):
                tree = self.path('cp%d' % i)
                os.mkdir(tree)
                with open(os.path.join(tree, name), 'wb') as f:
                    f.write(b'x')
                r = mksfx('--list', '--codepage', cp, self.stub, tree, self.path('cp.exe'))
                self.assertEqual(r.returncode, code, r.stdout + r.stderr)
                self.assertIn(text, r.stdout + r.stderr)

    def test_finds_the_stub_beside_it_or_installed(self):
        tree = self.make_tree('tree')
        prefix = self.path('prefix')
        os.makedirs(os.path.join(prefix, 'bin'))
        os.makedirs(os.path.join(prefix, 'share', 'vellumark_sfx'))
        tool = os.path.join(prefix, 'bin', 'mksfx')
        shutil.copy(test_tools.MKSFX, tool)
        installed = os.path.join(prefix, 'share', 'vellumark_sfx', 'lhasfx.exe')
        shutil.copy(self.stub, installed)
        beside = os.path.join(prefix, 'bin', 'lhasfx.exe')
        for stub in (installed, beside):
            shutil.copy(self.stub, stub)
            r = subprocess.run([tool, tree, self.path('found.exe')], capture_output=True, text=True, env=ENV,
                               timeout=60)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertIn('with ' + os.path.join(prefix, 'bin', '..', 'share', 'vellumark_sfx', 'lhasfx.exe')
                          if stub == installed else 'with ' + beside, r.stdout)


class PackFolderErrorTest(FolderScratch):
    def test_every_problem_is_named_and_out_is_left_as_it_was(self):
        tree = self.path('bad')
        os.makedirs(os.path.join(tree, 'sub'))
        for name in ('CON.txt', 'trailing.', 'A.txt', 'a.txt', '€uro.txt', 'back\\slash', 'fine.txt',
                     'sub/' + 'n' * 250):
            with open(os.path.join(tree, name), 'wb') as f:
                f.write(b'x')
        os.symlink('/etc/hostname', os.path.join(tree, 'link'))
        os.mkfifo(os.path.join(tree, 'fifo'))
        subprocess.run(['truncate', '-s', str(2 ** 31), os.path.join(tree, 'huge')], check=True)
        messages = ['fifo: a fifo', 'link: a symbolic link', '€uro.txt: the name cannot be written in code page 437',
                    'back\\slash: the name holds a byte the stub reads as a separator',
                    'CON.txt: the stub would write it as _CON.txt', 'trailing.: the stub would write it as trailing ',
                    'a.txt: the same name as A.txt but for letter case', 'huge: 2147483648 bytes',
                    'sub/' + 'n' * 250 + ': under a target such as C:\\Users\\Username\\Downloads\\out\\']
        out = self.path('out.exe', b'the program made before')
        r = mksfx(self.stub, tree, out)
        self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
        for m in messages:
            self.assertIn('mksfx: error: ' + m, r.stderr)
        self.assertNotIn('fine.txt', r.stderr)
        self.assertEqual(read(out), b'the program made before')
        self.assertEqual(self.leftovers(), [])
        # With --follow-links the link is packed (what it leads to).
        good = self.path('good')
        os.mkdir(good)
        os.symlink('/etc/hostname', os.path.join(good, 'link'))
        r = mksfx('--follow-links', self.stub, good, out)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn('packed 1 entries', r.stdout)

    def test_usage_errors(self):
        tree = self.make_tree('tree')
        rar_stub = self.balanced_stub(2048, seed=11, edit=rove)
        archive = os.path.join(test_tools.MATRIX, 'matrix', 'lh0_h1.lzh')
        cases = [('a RAR stub', [rar_stub, tree, self.path('o.exe')], 'RAR archives are made by a RAR archiver'),
                 ('OUT inside DIR', [self.stub, tree, os.path.join(tree, 'docs', 'o.exe')], 'inside'),
                 ('a method the stub has no writer for', ['--method', 'lh7', self.stub, tree, self.path('o.exe')],
                  'usage'),
                 ('level 0', ['--level', '0', self.stub, tree, self.path('o.exe')], 'usage'),
                 ('an unknown code page', ['--codepage', '1234', self.stub, tree, self.path('o.exe')],
                  'not one mksfx knows'),
                 ('pack options when joining', ['--level', '9', self.stub, archive, self.path('o.exe')], 'usage')]
        for what, args, text in cases:
            with self.subTest(what):
                r = mksfx(*args)
                self.assertEqual(r.returncode, 2, r.stdout + r.stderr)
                self.assertIn(text, r.stderr)
                self.assertFalse(os.path.exists(self.path('o.exe')))
                self.assertEqual(self.leftovers(), [])
        r = mksfx('--help')
        self.assertEqual(r.returncode, 0)
        self.assertIn('MS-DOS times in the\n', r.stdout)


if __name__ == '__main__':
    test_tools.STUB_BALANCE, test_tools.MKSFX, test_tools.SFXRUN = sys.argv[1:4]
    unittest.main(argv=sys.argv[:1])
