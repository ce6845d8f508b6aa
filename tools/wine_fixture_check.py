#!/usr/bin/env python3
"""Runs the real stub under Wine on every archive of a fixture manifest and
compares it with the host program: the same message boxes in the same order
(each answered as sfxrun --answer no answers it), the same exit code, and the
same extracted file contents.  Not part of the test suite (it takes minutes);
a verification of the stub's decoders against the host build.

  tools/wine_fixture_check.py [--stub EXE] [--fixtures DIR] [-k SUBSTRING]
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


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--stub", default=os.path.join(ROOT, "build", "win32", "lhasfx.exe"))
    ap.add_argument("--sfxrun", default=os.path.join(ROOT, "build", "host", "platform", "host", "sfxrun"))
    ap.add_argument("--fixtures", default=os.path.join(ROOT, "..", "shared", "fixtures", "lha"))
    ap.add_argument("-k", dest="only")
    args = ap.parse_args()

    names = []
    with open(os.path.join(args.fixtures, "MANIFEST.tsv"), encoding="utf-8", errors="replace") as f:
        f.readline()
        for line in f:
            n = line.split("\t", 1)[0]
            if n not in names and (not args.only or args.only in n):
                names.append(n)

    suite = run_e2e.Suite(argparse.Namespace(stub=os.path.abspath(args.stub), shots=None,
                                             reuse_prefix=True, only=None))
    same = differ = 0
    try:
        for i, name in enumerate(names):
            s = run_e2e.Scenario(suite, "fx%03d" % i)
            exe = s.make_sfx(os.path.join(args.fixtures, name))
            host = tempfile.mkdtemp(prefix="wfx")
            p = subprocess.run([args.sfxrun, "--target", os.path.join(host, "out"), "--answer", "no",
                                s.path("pack.exe")], capture_output=True)
            messages = [m.split(": ", 1) for m in p.stderr.decode("latin-1").splitlines() if ": " in m]
            script = "timeout 60000\nstart %s %s\ntarget\ntype %s\npress Extract\n" % (
                exe, s.win, run_e2e.q(s.winpath("out")))
            for caption, text in messages:
                script += "expect %s %s\npress %s\n" % (run_e2e.q(caption), run_e2e.q(text.replace("\\n", "\n")),
                                                        "OK" if caption == "Error" else "No")
            script += "exit %d\n" % p.returncode
            s.drive(script, timeout=120)
            if not s.errors and contents(s.path("out")) != contents(os.path.join(host, "out")):
                s.errors.append("extracted contents differ")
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
    print("%d passed, %d failed" % (same, differ))
    return 1 if differ else 0


if __name__ == "__main__":
    sys.exit(main())
