#!/usr/bin/env python3
"""Extracts every LHA archive of a fixture manifest with the host program
sfxrun and compares what lands on disk with the manifest: for each entry of a
method the stub extracts, a file with the expected content (SHA-256, or the
CRC-16 where no content hash is known) must be there.  Prints one line per
archive that does not come out complete, with the messages shown, and a
summary.

  tools/ci/check_fixtures.py [--sfxrun PATH] [--fixtures DIR] [-v]
"""
import argparse
import collections
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile

EXTRACTED = {"-lh0-", "-lh1-", "-lh4-", "-lh5-", "-lh6-", "-lzs-", "-lz5-", "-lz4-"}


def crc16(data):
    c = 0
    for b in data:
        c ^= b
        for _ in range(8):
            c = (c >> 1) ^ 0xA001 if c & 1 else c >> 1
    return c


def main():
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    ap = argparse.ArgumentParser()
    ap.add_argument("--sfxrun", default=os.path.join(root, "build/host/platform/host/sfxrun"))
    ap.add_argument("--fixtures", default=os.path.join(root, "..", "shared", "fixtures", "lha"))
    ap.add_argument("-v", action="store_true")
    args = ap.parse_args()

    rows = collections.OrderedDict()
    with open(os.path.join(args.fixtures, "MANIFEST.tsv"), encoding="utf-8", errors="replace") as f:
        head = f.readline().rstrip("\n").split("\t")
        for line in f:
            r = dict(zip(head, line.rstrip("\n").split("\t")))
            rows.setdefault(r["file"], []).append(r)

    complete = incomplete = 0
    for name, entries in rows.items():
        path = os.path.join(args.fixtures, name)
        work = tempfile.mkdtemp(prefix="fixcheck")
        try:
            p = subprocess.run([args.sfxrun, "--target", os.path.join(work, "out"), "--answer", "no", path],
                               capture_output=True, timeout=120)
            found = collections.Counter()
            for d, _, files in os.walk(os.path.join(work, "out")):
                for fn in files:
                    data = open(os.path.join(d, fn), "rb").read()
                    found[hashlib.sha256(data).hexdigest()] += 1
                    found["crc:%04x:%d" % (crc16(data), len(data))] += 1
            missing = []
            for e in entries:
                if e["method"] not in EXTRACTED or not (e["content_sha256"] or e["crc16"]):
                    continue
                key = e["content_sha256"] or "crc:%s:%s" % (e["crc16"].lower(), e["original"])
                if found[key] > 0:
                    found[key] -= 1
                else:
                    missing.append("%s %s" % (e["method"], e["name"]))
            msgs = [m for m in p.stderr.decode("latin-1").strip().splitlines() if not m.startswith("sfxrun: ")]
            if missing:
                incomplete += 1
                print("%s: exit %d, %d of %d entries missing: %s | %s" % (
                    name, p.returncode, len(missing), sum(e["method"] in EXTRACTED for e in entries),
                    "; ".join(missing[:4]) + (" ..." if len(missing) > 4 else ""), " / ".join(sorted(set(msgs))[:4])))
            else:
                complete += 1
                if args.v:
                    print("%s: ok (exit %d) %s" % (name, p.returncode, " / ".join(sorted(set(msgs))[:3])))
        finally:
            shutil.rmtree(work, ignore_errors=True)
    print("%d archives complete, %d incomplete" % (complete, incomplete))


if __name__ == "__main__":
    sys.exit(main())
