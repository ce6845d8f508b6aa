#!/usr/bin/env python3
"""The worst-case archives of bench/worst_case.py in the stubs under Wine.

    bench/worst_case.py --keep DIR [CASE...]
    bench/worst_case_wine.py [--runs N] DIR

Joins each archive of DIR (.lzh to lhasfx.exe, .rar to rarsfx.exe, from
build/win32) into a self-extractor, has the end-to-end tests' driver
extract it (Extract pressed, exit code 0 awaited) RUNS times (default 3)
in their Wine prefix under Xvfb, and prints the median time less the
median time of the same stub on an archive of one empty entry (Wine's
start-up and the dialogs), with MB/s of input and output.  The output size
is read back from the extracted file.
"""
import argparse
import os
import shutil
import statistics
import struct
import sys
import time
import zlib

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "wine"))
import run_e2e  # noqa: E402  (the end-to-end tests' Wine session and driver)


class Suite:
    def __init__(self):
        self.stubs = run_e2e.build_stubs()
        self.driver = run_e2e.build_tool("driver.cpp", "driver.exe", "-mconsole")
        self.session = run_e2e.Session(reuse_prefix=True)

    def screenshot(self, fields):
        pass


def empty_archive(fmt):
    if fmt == "lha":
        body = b"-lh0-" + struct.pack("<iiI", 0, 0, 0x4B2F6000) + bytes([0x20, 0, 1]) + b"f" + b"\0\0"
        return bytes([len(body), sum(body) & 0xFF]) + body + b"\0"
    main = struct.pack("<BHH", 0x73, 0, 13) + bytes(6)
    fixed = struct.pack("<BHHIIBIIBcHI", 0x74, 0x8000, 33, 0, 0, 0, 0, 0x4B2F6000, 20, b"0", 1, 0x20) + b"f"
    return (b"Rar!\x1a\x07\x00" + struct.pack("<H", zlib.crc32(main) & 0xFFFF) + main +
            struct.pack("<H", zlib.crc32(fixed) & 0xFFFF) + fixed)


def timed(suite, fmt, name, archive, runs):
    times, size = [], 0
    for k in range(runs):
        s = run_e2e.Scenario(suite, "%s_%d" % (name, k), fmt)
        exe = s.make_sfx(archive)
        start = time.perf_counter()
        s.drive("start %s %s\ntarget\npress Extract\nexit 0\n" % (exe, s.win), timeout=600)
        times.append(time.perf_counter() - start)
        if s.errors:
            raise RuntimeError("%s: %s\n%s" % (name, "; ".join(s.errors), s.output))
        size = os.path.getsize(s.path("pack", "f"))
        shutil.rmtree(s.unix)
    return statistics.median(times), size


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("dir")
    args = ap.parse_args()
    suite = Suite()
    try:
        base = {}
        for fmt in ("lha", "rar"):
            path = os.path.join(run_e2e.BUILD, "empty." + fmt)
            with open(path, "wb") as f:
                f.write(empty_archive(fmt))
            base[fmt] = timed(suite, fmt, "empty_" + fmt, path, args.runs)[0]
            print("%s stub, one empty entry: %.3f s (start-up and dialogs)" % (fmt, base[fmt]))
        print("%-16s %10s %11s %9s %9s %10s" % ("archive", "in bytes", "out bytes", "seconds", "MB/s in", "MB/s out"))
        for name in sorted(os.listdir(args.dir)):
            fmt = "lha" if name.endswith(".lzh") else "rar"
            path = os.path.join(args.dir, name)
            total, out = timed(suite, fmt, name.replace(".", "_"), path, args.runs)
            seconds = max(total - base[fmt], 1e-3)
            size = os.path.getsize(path)
            print("%-16s %10d %11d %9.3f %9.2f %10.2f" % (name, size, out, seconds, size / seconds / 1e6,
                                                         out / seconds / 1e6))
            sys.stdout.flush()
    finally:
        suite.session.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
