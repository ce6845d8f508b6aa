#!/usr/bin/env python3
"""Times every input of a decoder corpus through its fuzz target and lists
the inputs that cost the most time per input byte.

    fuzz/time_corpus.py TARGET CORPUS_DIR [--runs N] [--top K]

TARGET is a fuzz target built without the sanitizers (fuzz/run.sh with
SFX_FUZZ_SANITIZE=0), CORPUS_DIR one of its corpora.  Each input runs N
times (default 40) in one process; the time per run, less that of an input
of no data (the harness's own work: writing the program file, the run of
the stub flow, the checks), divided by the input's size gives the cost per
byte.  Prints the K (default 12) costliest with what each input selects:
the LHA method of a decoder input, or the RAR entries' versions, methods
and flags.
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile

METHODS = ["lh0", "lh1", "lh4", "lh5", "lh6", "lzs", "lz5", "lz4"]


def per_run_ms(target, path, runs, scratch):
    env = dict(os.environ, SFX_FUZZ_SCRATCH=scratch)
    r = subprocess.run([target, "-runs=%d" % runs, path], env=env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.PIPE, text=True, errors="replace")
    m = re.search(r"^Executed .* in (\d+) ms", r.stderr, re.M)
    return int(m.group(1)) / runs if m else None


def describe(data, rar):
    if not rar:
        return "%s, unpacked %d" % (METHODS[data[0] & 7] if data else "-",
                                    int.from_bytes(data[1:5].ljust(4, b"\0"), "little", signed=True))
    if len(data) < 3:
        return "short"
    parts = []
    for i in range(2 if data[0] & 2 else 1):
        k = data[1 + i]
        parts.append("%s m%d%s" % ("1.5" if k & 1 else "2.0", 1 + ((k >> 2) & 7) % 5, " continued" if k & 2 else ""))
    return ("solid " if data[0] & 1 else "") + " + ".join(parts)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("target")
    ap.add_argument("corpus")
    ap.add_argument("--runs", type=int, default=40)
    ap.add_argument("--top", type=int, default=12)
    args = ap.parse_args()
    rar = "rar" in os.path.basename(args.target)
    scratch = tempfile.mkdtemp(dir="/dev/shm" if os.path.isdir("/dev/shm") else None)
    empty = os.path.join(scratch, "empty.in")
    with open(empty, "wb") as f:
        f.write(bytes(23 if rar else 5))
    base = per_run_ms(args.target, empty, args.runs * 5, scratch)
    rows = []
    for name in sorted(os.listdir(args.corpus)):
        path = os.path.join(args.corpus, name)
        data = open(path, "rb").read()
        if len(data) < 256:
            continue
        ms = per_run_ms(args.target, path, args.runs, scratch)
        if ms is None:
            continue
        rows.append((max(ms - base, 0) * 1e6 / len(data), ms, len(data), name, describe(data, rar)))
    rows.sort(reverse=True)
    print("%d inputs of at least 256 bytes; harness alone %.3f ms per run" % (len(rows), base))
    print("%8s %9s %7s  %-42s %s" % ("ns/byte", "ms/run", "bytes", "input", "selects"))
    for ns, ms, size, name, what in rows[:args.top]:
        print("%8.1f %9.3f %7d  %-42s %s" % (ns, ms, size, name, what))
    return 0


if __name__ == "__main__":
    sys.exit(main())
