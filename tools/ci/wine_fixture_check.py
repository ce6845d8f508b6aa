#!/usr/bin/env python3
"""Runs the real stubs under Wine on every archive of a fixture set and
compares them with the host program: the same message boxes in the same
order (each answered as sfxrun --answer no answers it), the same exit code,
and the same extracted file contents.  A stage of tools/test_all.sh, so that
every decoder of the stubs is checked in the stubs themselves.

  tools/ci/wine_fixture_check.py [--format lha|rar]... [--stub EXE]... [--sfxrun PROGRAM]
                              [--fixtures DIR] [--jobs N] [-k SUBSTRING]

--format (repeatable; both by default) picks the stub (build/win32/lhasfx.exe
or rarsfx.exe), the host program's --format and the fixture set
(../shared/fixtures/lha or rar, beside the project's folder).  --stub
(repeatable) takes other stubs, each for its own format.  The archives are
those named in the first column of the set's MANIFEST.tsv and of any
ARCHIVES.tsv in its subfolders (relative to that subfolder); --fixtures
takes any folder laid out so, such as the RAR benchmark's (one --format
only).  --jobs runs that many archives at a time in the one Wine prefix
(8 by default).  Prints one line per archive as it ends, then the count of
same and differing archives per folder and "N passed, N failed"; exits 1
when any archive differs.
"""
import argparse
import collections
import hashlib
import multiprocessing
import os
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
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


# The suite and host program shared by the worker processes (inherited
# through fork, so every worker drives the one Wine prefix).
SUITE = None
SFXRUN = None


def check_archive(task):
    """Runs the host program and the stub of fmt on one archive (task:
    index, format, fixture folder, name relative to it).  Returns (task,
    list of differences, report line, driver transcript)."""
    index, fmt, fixtures, name = task
    s = run_e2e.Scenario(SUITE, "fx_%s%03d" % (fmt, index), fmt)
    host = tempfile.mkdtemp(prefix="wfx")
    try:
        exe = s.make_sfx(os.path.join(fixtures, name))
        p = subprocess.run([SFXRUN, "--format", fmt, "--target", os.path.join(host, "out"),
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
        got = contents(s.path("out"))
        if not s.errors and got != contents(os.path.join(host, "out")):
            s.errors.append("extracted contents differ")
        line = "%s/%s (exit %d, %d messages, %d files)" % (fmt, name, p.returncode, len(messages),
                                                          sum(got.values()))
        return task, s.errors, line, s.output
    except Exception as error:  # a broken run counts as a difference
        return task, ["%s: %s" % (type(error).__name__, error)], "%s/%s" % (fmt, name), s.output
    finally:
        shutil.rmtree(host, ignore_errors=True)
        shutil.rmtree(s.unix, ignore_errors=True)


def main():
    global SUITE, SFXRUN
    ap = argparse.ArgumentParser()
    ap.add_argument("--format", action="append", choices=sorted(run_e2e.STUB_NAMES))
    ap.add_argument("--stub", action="append")
    ap.add_argument("--sfxrun", default=os.path.join(ROOT, "build", "host", "platform", "host", "sfxrun"))
    ap.add_argument("--fixtures")
    ap.add_argument("--jobs", type=int, default=8)
    ap.add_argument("-k", dest="only")
    args = ap.parse_args()
    stubs = {}
    for path in args.stub or []:
        stubs[run_e2e.stub_format(path)] = os.path.abspath(path)
    formats = args.format or sorted(stubs) or sorted(run_e2e.STUB_NAMES)
    for fmt in formats:
        stubs.setdefault(fmt, os.path.join(ROOT, "build", "win32", run_e2e.STUB_NAMES[fmt]))
        if not os.path.isfile(stubs[fmt]) or run_e2e.stub_format(stubs[fmt]) != fmt:
            sys.exit("%s is not the %s stub" % (stubs[fmt], fmt))
    if args.fixtures and len(formats) != 1:
        sys.exit("--fixtures takes one --format")
    SFXRUN = args.sfxrun

    tasks = []
    for fmt in formats:
        fixtures = args.fixtures or os.path.join(ROOT, "..", "shared", "fixtures", fmt)
        if not os.path.isfile(os.path.join(fixtures, "MANIFEST.tsv")):
            sys.exit("no fixture set %s" % fixtures)
        tasks += [(len(tasks) + i, fmt, fixtures, n) for i, n in enumerate(
            n for n in fixture_names(fixtures) if not args.only or args.only in n)]

    started = time.time()
    SUITE = run_e2e.Suite(argparse.Namespace(stub=[stubs[f] for f in formats], shots=None,
                                             reuse_prefix=True, only=None))
    same = differ = 0
    folders = collections.OrderedDict()  # format/folder: [same, differ]
    for _, fmt, _, name in tasks:
        folders.setdefault("%s/%s" % (fmt, os.path.dirname(name) or "."), [0, 0])
    try:
        with multiprocessing.get_context("fork").Pool(max(1, args.jobs)) as pool:
            for (_, fmt, _, name), errors, line, output in pool.imap_unordered(check_archive, tasks):
                folders["%s/%s" % (fmt, os.path.dirname(name) or ".")][1 if errors else 0] += 1
                if errors:
                    differ += 1
                    print("DIFFER %s: %s" % (line, "; ".join(errors)))
                    print("    " + output.strip().replace("\n", "\n    ")[-1500:], flush=True)
                else:
                    same += 1
                    print("same %s" % line, flush=True)
    finally:
        SUITE.session.close()
    for folder, (good, bad) in folders.items():
        print("%s: %d same, %d differ" % (folder, good, bad))
    print("Wine fixture check: %.0f s" % (time.time() - started))
    print("%d passed, %d failed" % (same, differ))
    return 1 if differ else 0


if __name__ == "__main__":
    sys.exit(main())
