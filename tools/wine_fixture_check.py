#!/usr/bin/env python3
"""Runs the real stub under Wine on every archive of a fixture set and
compares it with the host program: the same message boxes in the same order
(each answered as sfxrun --answer no answers it), the same exit code, and the
same extracted file contents.  Not part of the test suite (it takes minutes);
a verification of the stub's decoders against the host build.

  tools/wine_fixture_check.py [--format lha|rar] [--stub EXE] [--sfxrun PROGRAM]
                              [--fixtures DIR] [-k SUBSTRING]

--format picks the stub (build/win32/lhasfx.exe or rarsfx.exe), the host
program's --format and the fixture set (../shared/fixtures/lha or rar).  The
archives are those named in the first column of the set's MANIFEST.tsv and
of any ARCHIVES.tsv in its subfolders (relative to that subfolder); --fixtures
takes any folder laid out so, such as the RAR benchmark's.  Prints one line
per archive, then the count of same and differing archives per folder.
"""
import argparse
import collections
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "wine"))
import run_e2e  # noqa: E402


def contents(top):
    found = collections.Counter()
    for base, _, files in os.walk(top):
        for name in files:
            found[hashlib.sha256(open(os.path.join(base, name), "rb").read()).hexdigest()] += 1
    return found


def first_column(path, prefix=""):
    """The values of a TSV file's first column after its heading line."""
    with open(path, encoding="utf-8", errors="replace") as f:
        f.readline()
        return [prefix + line.split("\t", 1)[0] for line in f if line.strip()]


def fixture_names(fixtures):
    """The archives of a fixture set, each once, in the order listed."""
    names = first_column(os.path.join(fixtures, "MANIFEST.tsv"))
    for base, dirs, files in sorted(os.walk(fixtures)):
        dirs.sort()
        if "ARCHIVES.tsv" in files:
            rel = os.path.relpath(base, fixtures)
            names += first_column(os.path.join(base, "ARCHIVES.tsv"), rel + "/")
    return list(dict.fromkeys(names))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--format", choices=sorted(run_e2e.STUB_NAMES), default="lha")
    ap.add_argument("--stub")
    ap.add_argument("--sfxrun", default=os.path.join(ROOT, "build", "host", "platform", "host", "sfxrun"))
    ap.add_argument("--fixtures")
    ap.add_argument("-k", dest="only")
    args = ap.parse_args()
    stub = args.stub or os.path.join(ROOT, "build", "win32", run_e2e.STUB_NAMES[args.format])
    fixtures = args.fixtures or os.path.join(ROOT, "..", "shared", "fixtures", args.format)
    if run_e2e.stub_format(stub) != args.format:
        sys.exit("%s is not the %s stub" % (stub, args.format))

    names = [n for n in fixture_names(fixtures) if not args.only or args.only in n]

    suite = run_e2e.Suite(argparse.Namespace(stub=[os.path.abspath(stub)], shots=None,
                                             reuse_prefix=True, only=None))
    same = differ = 0
    folders = collections.OrderedDict()  # folder: [same, differ]
    try:
        for i, name in enumerate(names):
            s = run_e2e.Scenario(suite, "fx%03d" % i, args.format)
            exe = s.make_sfx(os.path.join(fixtures, name))
            host = tempfile.mkdtemp(prefix="wfx")
            p = subprocess.run([args.sfxrun, "--format", args.format, "--target", os.path.join(host, "out"),
                                "--answer", "no", s.path("pack.exe")], capture_output=True)
            # Message boxes; sfxrun's own lines (its closing count) are none.
            messages = [m.split(": ", 1) for m in p.stderr.decode("latin-1").splitlines()
                        if ": " in m and not m.startswith("sfxrun: ")]
            script = "timeout 60000\nstart %s %s\ntarget\ntype %s\npress Extract\n" % (
                exe, s.win, run_e2e.q(s.winpath("out")))
            for caption, text in messages:
                script += "expect %s %s\npress %s\n" % (run_e2e.q(caption), run_e2e.q(text.replace("\\n", "\n")),
                                                        "OK" if caption == "Error" else "No")
            script += "exit %d\n" % p.returncode
            s.drive(script, timeout=120)
            if not s.errors and contents(s.path("out")) != contents(os.path.join(host, "out")):
                s.errors.append("extracted contents differ")
            tally = folders.setdefault(os.path.dirname(name) or ".", [0, 0])
            tally[1 if s.errors else 0] += 1
            if s.errors:
                differ += 1
                print("DIFFER %s: %s" % (name, "; ".join(s.errors)))
                print("    " + s.output.strip().replace("\n", "\n    ")[-1500:])
            else:
                same += 1
                print("same %s (exit %d, %d messages, %d files)" % (
                    name, p.returncode, len(messages), sum(contents(s.path("out")).values())))
            shutil.rmtree(host, ignore_errors=True)
            shutil.rmtree(s.unix, ignore_errors=True)
    finally:
        suite.session.close()
    for folder, (good, bad) in folders.items():
        print("%s: %d same, %d differ" % (folder, good, bad))
    print("%d passed, %d failed" % (same, differ))
    return 1 if differ else 0


if __name__ == "__main__":
    sys.exit(main())
