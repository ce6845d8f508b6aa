#!/usr/bin/env python3
"""Worst-case decoding time: streams built to make each decoder slow per
input byte, timed through sfxrun at several sizes.

    bench/worst_case.py [--sfxrun PATH] [--work DIR] [--runs N]
                        [--scale F] [--keep DIR] [--instructions] [CASE...]

Each case is a generator of one entry's packed data and the exact output
it must give; the entry is wrapped in an archive of its own (LHA level 0
with its CRC-16, or RAR with its FILE_CRC) and extracted by sfxrun into the
work directory (default /dev/shm/sfx_worst), RUNS times (default 3), at
three sizes, each twice the one before.  Prints, per case and size, the
input and output bytes, the median time and MB/s of input and of output,
and the growth of the time from one size to the next (2.0 is linear); a
growth above 3 at the largest size is flagged as superlinear.  An
extraction that does not end with exit code 0 is reported as a failure of
the case (the streams are complete and their checks right).  --keep DIR
writes the archives there too (the largest size of each case), for
running them elsewhere, such as in the stub under Wine.  --instructions
counts the instructions of each run with callgrind instead of timing it
(one run; repeatable whatever else the machine does), which shows the
growth without the noise of a busy machine; use it with a --scale below 1.

The cases:
  lh5-single      -lh5- blocks of one symbol each, every list a single
                  symbol (52 bits per output byte)
  lh5-tables      -lh5- blocks of one symbol each with full tables: a
                  19-symbol pre-code and a 510-symbol main code with codes
                  of up to 16 bits, rebuilt for every symbol
  lh5-zero-bits   -lh5- blocks of 4,096 matches of length 256 coded in no
                  bits at all (single-symbol lists): output-bound
  lh1-flat        -lh1- literals taken in turn over all 256 values, which
                  keeps the adaptive code's weights level, so that every
                  update scans long runs of equal weights
  lh1-one         -lh1- one literal repeated: the tree is rebuilt every
                  16,000 symbols or so
  rar20-tables    RAR 2.0: a new LZ table set (13 bytes, zero runs) after
                  every literal
  rar20-deltas    RAR 2.0: a new LZ table set after every literal, each of
                  its 374 lengths coded on its own (delta 0, one bit each)
  rar20-audio     RAR 2.0: a new four-channel audio table set (1,028
                  lengths) after every audio byte
  rar20-far       RAR 2.0: one match of 260 bytes nearly 1 MiB back, then
                  repeats of it at one bit each: output-bound
  rar15-reorder   RAR 1.5: literals of rank 0 only, in literal mode, which
                  reorders the literal rank table every 154 literals
  rar15-repeat    RAR 1.5: the repeat of the last match (256 bytes) at one
                  bit each after two repeat symbols: output-bound
  rar15-far       RAR 1.5: a far match of 260 bytes 65,535 back, then its
                  repeats at one bit each: output-bound
"""
import argparse
import os
import shutil
import statistics
import struct
import subprocess
import sys
import time
import zlib

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


class BitWriter:
    """Bits most significant first, as every decoder here reads them."""

    def __init__(self):
        self.out = bytearray()
        self.acc = 0
        self.count = 0

    def put(self, value, bits):
        for k in range(bits - 1, -1, -1):
            self.acc = (self.acc << 1) | ((value >> k) & 1)
            self.count += 1
            if self.count == 8:
                self.out.append(self.acc)
                self.acc = 0
                self.count = 0

    def code(self, code_and_length):
        self.put(*code_and_length)

    def bytes(self):
        if self.count:
            return bytes(self.out) + bytes([self.acc << (8 - self.count)])
        return bytes(self.out)


def canonical(lengths):
    """{symbol: (code, length)} of the canonical code of a length list."""
    codes, code, prev = {}, 0, 0
    for length, sym in sorted((l, s) for s, l in enumerate(lengths) if l):
        code <<= length - prev
        prev = length
        codes[sym] = (code, length)
        code += 1
    return codes


def canonical_counts(counts):
    """Codes of a code given by its number of codes per length (1..)."""
    lengths = []
    for length, n in enumerate(counts, 1):
        lengths += [length] * n
    return canonical(lengths)


# ---- LHA ------------------------------------------------------------------

def crc16(data):
    table = []
    for i in range(256):
        c = i
        for _ in range(8):
            c = (c >> 1) ^ 0xA001 if c & 1 else c >> 1
        table.append(c)
    crc = 0
    for b in data:
        crc = table[(crc ^ b) & 0xFF] ^ (crc >> 8)
    return crc


def lha_archive(method, packed, output):
    body = (b"-" + method + b"-" + struct.pack("<iiI", len(packed), len(output), 0x4B2F6000) +
            bytes([0x20, 0, 1]) + b"f" + struct.pack("<H", crc16(output)))
    return bytes([len(body), sum(body) & 0xFF]) + body + packed + b"\0"


def lh5_single(n):
    w = BitWriter()
    for _ in range(n):
        w.put(1, 16)             # block size
        w.put(0, 5); w.put(0, 5)  # pre-code: one symbol
        w.put(0, 9); w.put(65, 9)  # main code: literal 'A' alone
        w.put(0, 4); w.put(0, 4)  # positions: one symbol
    return b"lh5", w.bytes(), b"A" * n


def lh5_tables(n):
    # Pre-code: symbols 2..16 four bits, 17 and 18 five bits.
    pre = [0, 0] + [4] * 15 + [5, 5]
    pre_codes = canonical(pre)
    # Main code: 17 symbols 30 apart with lengths 1..15, 16, 16 (complete).
    spots = [(30 * k, k + 1 if k < 15 else 16) for k in range(17)]
    w = BitWriter()
    for _ in range(n):
        w.put(1, 16)
        w.put(19, 5)
        for i, length in enumerate(pre):
            w.put(length, 3)
            if i == 2:
                w.put(0, 2)     # no zero run after the third length
        w.put(481, 9)
        for k, (_, length) in enumerate(spots):
            w.code(pre_codes[length + 2])
            if k < 16:
                w.code(pre_codes[2]); w.put(9, 9)  # 29 zero lengths
        w.put(0, 4); w.put(0, 4)
        w.put(0, 1)             # symbol 0: the one-bit code
    return b"lh5", w.bytes(), b"\0" * n


def lh5_zero_bits(n):
    blocks = max(1, n // (4096 * 256))
    w = BitWriter()
    for _ in range(blocks):
        w.put(4096, 16)
        w.put(0, 5); w.put(0, 5)
        w.put(0, 9); w.put(509, 9)  # match of length 256
        w.put(0, 4); w.put(0, 4)    # distance 1
    return b"lh5", w.bytes(), b" " * (blocks * 4096 * 256)


class Lzhuf:
    """The adaptive code of -lh1-: the model an encoder keeps in step with
    the decoder's."""
    N, T, R = 314, 627, 626

    def __init__(self):
        N, T = self.N, self.T
        self.freq = [0] * (T + 1)
        self.child = [0] * T
        self.parent = [0] * (T + N)
        for s in range(N):
            self.freq[s] = 1
            self.child[s] = s + T
            self.parent[s + T] = s
        for j in range(N, T):
            i = 2 * (j - N)
            self.freq[j] = self.freq[i] + self.freq[i + 1]
            self.child[j] = i
            self.parent[i] = self.parent[i + 1] = j
        self.freq[T] = 0xFFFF
        self.parent[self.R] = 0
        self.rebuilds = 0

    def encode(self, s, w):
        bits = []
        n = self.parent[self.T + s]
        while n != self.R:
            p = self.parent[n]
            bits.append(n - self.child[p])
            n = p
        for b in reversed(bits):
            w.put(b, 1)
        self.update(s)

    def rebuild(self):
        self.rebuilds += 1
        T, N, freq, child = self.T, self.N, self.freq, self.child
        j = 0
        for i in range(T):
            if child[i] >= T:
                freq[j] = (freq[i] + 1) // 2
                child[j] = child[i]
                j += 1
        for j in range(N, T):
            i = 2 * (j - N)
            f = freq[i] + freq[i + 1]
            k = j - 1
            while f < freq[k]:
                k -= 1
            k += 1
            freq[k + 1:j + 1] = freq[k:j]
            child[k + 1:j + 1] = child[k:j]
            freq[k] = f
            child[k] = i
        for i in range(T):
            k = child[i]
            if k >= T:
                self.parent[k] = i
            else:
                self.parent[k] = self.parent[k + 1] = i

    def update(self, s):
        T, freq, child, parent = self.T, self.freq, self.child, self.parent
        if freq[self.R] == 0x8000:
            self.rebuild()
        n = parent[T + s]
        while True:
            freq[n] += 1
            k = freq[n]
            if k > freq[n + 1]:
                m = n + 2
                while freq[m] < k:
                    m += 1
                l = m - 1
                freq[n] = freq[l]
                freq[l] = k
                i = child[n]
                parent[i] = l
                if i < T:
                    parent[i + 1] = l
                j = child[l]
                child[l] = i
                parent[j] = n
                if j < T:
                    parent[j + 1] = n
                child[n] = j
                n = l
            n = parent[n]
            if n == 0:
                break


def lh1(n, symbols):
    tree = Lzhuf()
    w = BitWriter()
    out = bytearray()
    for i in range(n):
        s = symbols(i)
        tree.encode(s, w)
        out.append(s)
    return b"lh1", w.bytes(), bytes(out)


# ---- RAR ------------------------------------------------------------------

MARKER = b"Rar!\x1a\x07\x00"


def rar_archive(version, packed, output):
    main = struct.pack("<BHH", 0x73, 0, 13) + bytes(6)
    fixed = struct.pack("<BHHIIBIIBcHI", 0x74, 0x8000, 33, len(packed), len(output), 0,
                        zlib.crc32(output), 0x4B2F6000, version, b"3", 1, 0x20) + b"f"
    return (MARKER + struct.pack("<H", zlib.crc32(main) & 0xFFFF) + main +
            struct.pack("<H", zlib.crc32(fixed) & 0xFFFF) + fixed + packed)


def rar20_set(w, lengths, audio=False, channels=0, keep=False):
    """One table set: a pre-code of the symbols it needs (one bit each where
    only two are used) and the lengths as deltas on a zeroed base, zero
    runs through symbol 18."""
    w.put(1 if audio else 0, 1)
    w.put(1 if keep else 0, 1)
    if audio:
        w.put(channels - 1, 2)
    pre = [0] * 19
    pre[1] = pre[18] = 1
    for length in pre:
        w.put(length, 4)
    codes = canonical(pre)
    i = 0
    while i < len(lengths):
        if lengths[i] == 1:
            w.code(codes[1]); i += 1
            continue
        run = 0
        while i + run < len(lengths) and lengths[i + run] == 0 and run < 138:
            run += 1
        assert run >= 11, "zero runs here are at least 11 long"
        w.code(codes[18]); w.put(run - 11, 7)
        i += run


def rar20_tables(n):
    lengths = [0] * 374
    lengths[0] = lengths[269] = 1       # literal 0 '0', new tables '1'
    w = BitWriter()
    rar20_set(w, lengths)
    for k in range(n):
        w.put(0, 1)
        if k + 1 < n:
            w.put(1, 1)
            rar20_set(w, lengths)
    return 20, w.bytes(), b"\0" * n


def rar20_deltas(n):
    lengths = [0] * 374
    lengths[0] = lengths[269] = 1
    w = BitWriter()
    rar20_set(w, lengths)
    for k in range(n):
        w.put(0, 1)
        if k + 1 < n:
            w.put(1, 1)
            # Keep the base; pre-code symbols 0 and 1 at one bit each, and
            # every length as a delta of 0.
            w.put(0, 1); w.put(1, 1)
            pre = [1, 1] + [0] * 17
            for length in pre:
                w.put(length, 4)
            for _ in range(374):
                w.put(0, 1)
    return 20, w.bytes(), b"\0" * n


def rar20_audio(n):
    lengths = []
    for _ in range(4):
        lengths += [1] + [0] * 255 + [1]   # error 0 '0', new tables '1'
    w = BitWriter()
    rar20_set(w, lengths, audio=True, channels=4)
    for k in range(n):
        w.put(0, 1)      # error 0: from the reset state every byte is 0
        if k + 1 < n:
            w.put(1, 1)
            rar20_set(w, lengths, audio=True, channels=4)
    return 20, w.bytes(), b"\0" * n


def rar20_far(n):
    lengths = [0] * 374
    lengths[256] = lengths[297] = 1     # repeat '0', length slot 27 '1'
    lengths[298 + 47] = 1               # distance slot 47 alone
    w = BitWriter()
    rar20_set(w, lengths)
    count = n // 260
    w.put(1, 1); w.put(31, 5)           # length 224 + 3 + 31, +2 far
    w.put(0, 1); w.put(0xFFFE, 16)      # distance 0xFFFFF
    for _ in range(count - 1):
        w.put(0, 1)
    return 20, w.bytes(), b"\0" * (count * 260)


class Rar15:
    """The parts of the RAR 1.5 state that literals and flag bytes move."""

    def __init__(self):
        self.literal = [i * 256 for i in range(256)]
        self.literal_next = [0] * 256
        self.flag = [((256 - i) % 256) * 256 for i in range(256)]
        self.flag_next = [0] * 256
        self.reorders = 0

    def use(self, table, nxt, r, reorder):
        w = table[r]
        if reorder(w & 0xFF):
            self.reorders += 1
            for k in range(256):
                table[k] = (table[k] & 0xFF00) | (7 - k // 32)
            for c in range(256):
                nxt[c] = 32 * (7 - c) if c < 7 else 0
            w = table[r]
        c = w & 0xFF
        q = nxt[c]
        nxt[c] = (nxt[c] + 1) % 256
        table[r] = table[q]
        table[q] = w + 1
        return w >> 8


RANK_CODES = [canonical_counts(c) for c in (
    [0, 0, 0, 8, 8, 8, 9, 0, 0, 0, 0, 224],
    [0, 0, 0, 0, 4, 40, 16, 16, 4, 0, 47, 130],
    [0, 0, 0, 0, 2, 5, 46, 64, 116, 24, 0, 0],
    [0, 0, 0, 0, 0, 2, 14, 202, 33, 6, 0, 0],
    [0, 0, 0, 0, 0, 0, 0, 255, 2, 0, 0, 0])]


def literal_code(average):
    for limit, k in ((0x75FF, 4), (0x5DFF, 3), (0x35FF, 2), (0x0DFF, 1)):
        if average > limit:
            return RANK_CODES[k]
    return RANK_CODES[0]


def rar15_reorder(n):
    st = Rar15()
    w = BitWriter()
    out = bytearray()
    average, run, mode, flags_left = 0x3500, 0, 0, 0
    while len(out) < n:
        if not mode:
            flags_left -= 1
            if flags_left < 0:
                # A flag byte of eight literals (weights keep flag 1 a literal).
                r = next(r for r in range(256) if st.flag[r] >> 8 == 0xFF)
                w.code(RANK_CODES[2][r])
                st.use(st.flag, st.flag_next, r, lambda c: c == 255)
                flags_left = 7
        w.code(literal_code(average)[1 if mode else 0])
        if not mode:
            if run >= 16 and flags_left == 0:
                mode = 1
            run += 1
        average -= average >> 8
        out.append(st.use(st.literal, st.literal_next, 0, lambda c: c > 160))
    return 15, w.bytes(), bytes(out)


LENGTH_CODE1 = canonical_counts([0, 2, 1, 2, 2, 4, 5, 4, 4, 8, 0, 224])


def short_match_stream():
    """A RAR 1.5 stream of short matches only: returns its bit writer and
    item(), to be called before each item; an item takes two flag bits, so
    every fourth call writes the next flag byte (value 0x00, coded by its
    current rank)."""
    st = Rar15()
    w = BitWriter()
    flags_left = 0

    def item():
        nonlocal flags_left
        for _ in range(2):
            flags_left -= 1
            if flags_left < 0:
                r = next(r for r in range(256) if st.flag[r] >> 8 == 0x00)
                w.code(RANK_CODES[2][r])
                st.use(st.flag, st.flag_next, r, lambda c: c == 255)
                flags_left = 7

    return w, item


def repeat_tail(w, item, repeats):
    # Two repeat symbols, then `repeats` repeats of the last match at one
    # bit each.
    for _ in range(2):
        item(); w.put(0b1100, 4)
    for _ in range(repeats):
        item(); w.put(1, 1)


def rar15_repeat(n):
    # Flag bytes of value 0x00: short matches only (ShortCodeA throughout).
    # A short match of length 10 at distance 1 (symbol 8, distance rank 0),
    # an old-distance match of length 256 at that distance (symbol 10,
    # length code 254), two repeat symbols (9), then repeats of 256 bytes
    # at one bit each.
    w, item = short_match_stream()
    repeats = (n - 10) // 256 - 3
    item(); w.put(0b11111111, 8); w.code(RANK_CODES[2][0])
    item(); w.put(0b1000, 4); w.code(LENGTH_CODE1[254])
    repeat_tail(w, item, repeats)
    return 15, w.bytes(), b"\0" * (10 + 256 * (3 + repeats))


LENGTH_CODE2 = canonical_counts([0, 0, 5, 2, 2, 4, 5, 4, 4, 8, 2, 220])


def rar15_far(n):
    # Short matches only, as in rar15-repeat: symbol 10 with length code
    # 255 switches to ShortCodeC, whose symbol 14 is a far match (length
    # code 255: 260 bytes, 0x8000 + 0x7FFF back); two repeat symbols, then
    # repeats at one bit each.
    w, item = short_match_stream()
    repeats = n // 260 - 3
    item(); w.put(0b1000, 4); w.code(LENGTH_CODE1[255])
    item(); w.put(0b1011, 4); w.code(LENGTH_CODE2[255]); w.put(0x7FFF, 15)
    repeat_tail(w, item, repeats)
    return 15, w.bytes(), b"\0" * (260 * (3 + repeats))


CASES = {
    "lh5-single": (lh5_single, 1 << 17),
    "lh5-tables": (lh5_tables, 1 << 14),
    "lh5-zero-bits": (lh5_zero_bits, 1 << 26),
    "lh1-flat": (lambda n: lh1(n, lambda i: i & 0xFF), 1 << 17),
    "lh1-one": (lambda n: lh1(n, lambda i: 0x41), 1 << 17),
    "rar20-tables": (rar20_tables, 1 << 15),
    "rar20-deltas": (rar20_deltas, 1 << 13),
    "rar20-audio": (rar20_audio, 1 << 14),
    "rar20-far": (rar20_far, 1 << 26),
    "rar15-reorder": (rar15_reorder, 1 << 19),
    "rar15-repeat": (rar15_repeat, 1 << 25),
    "rar15-far": (rar15_far, 1 << 25),
}


def archive_of(case, n):
    kind, packed, output = CASES[case][0](n)
    if isinstance(kind, bytes):
        return lha_archive(kind, packed, output), len(packed), len(output)
    return rar_archive(kind, packed, output), len(packed), len(output)


def time_run(sfxrun, path, work, runs):
    times = []
    for _ in range(runs):
        target = os.path.join(work, "out")
        shutil.rmtree(target, ignore_errors=True)
        os.makedirs(target)
        start = time.perf_counter()
        r = subprocess.run([sfxrun, "--target", target, "--answer", "no", path],
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        times.append(time.perf_counter() - start)
        if r.returncode != 0:
            return None, r.stderr.decode(errors="replace").strip()
    shutil.rmtree(os.path.join(work, "out"), ignore_errors=True)
    return statistics.median(times), ""


def count_run(sfxrun, path, work):
    target = os.path.join(work, "out")
    shutil.rmtree(target, ignore_errors=True)
    os.makedirs(target)
    log = os.path.join(work, "callgrind.log")
    r = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null", "--log-file=" + log,
                        sfxrun, "--target", target, "--answer", "no", path],
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    shutil.rmtree(target, ignore_errors=True)
    if r.returncode != 0:
        return None, r.stderr.decode(errors="replace").strip()
    with open(log) as f:
        for line in f:
            if "Collected :" in line:
                return int(line.split()[-1]), ""
    return None, "no instruction count"


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--sfxrun", default=os.path.join(ROOT, "build", "release", "platform", "host", "sfxrun"))
    ap.add_argument("--work", default="/dev/shm/sfx_worst")
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--scale", type=float, default=1.0, help="factor on every case's sizes")
    ap.add_argument("--keep", help="directory for the largest archive of each case")
    ap.add_argument("--instructions", action="store_true", help="count instructions with callgrind")
    ap.add_argument("cases", nargs="*")
    args = ap.parse_args()
    cases = args.cases or list(CASES)
    os.makedirs(args.work, exist_ok=True)
    if args.keep:
        os.makedirs(args.keep, exist_ok=True)
    if args.instructions:
        print("%-14s %10s %11s %14s %8s %8s %7s" % ("case", "in bytes", "out bytes", "instructions", "per in", "per out", "growth"))
    else:
        print("%-14s %10s %11s %9s %9s %10s %7s" % ("case", "in bytes", "out bytes", "seconds", "MB/s in", "MB/s out", "growth"))
    status = 0
    for case in cases:
        base = max(1, int(CASES[case][1] * args.scale))
        previous = None
        for step in range(3):
            data, packed, output = archive_of(case, base << step)
            path = os.path.join(args.work, case + (".lzh" if case.startswith("lh") else ".rar"))
            with open(path, "wb") as f:
                f.write(data)
            if args.keep and step == 2:
                shutil.copy(path, args.keep)
            if args.instructions:
                seconds, error = count_run(args.sfxrun, path, args.work)
            else:
                seconds, error = time_run(args.sfxrun, path, args.work, args.runs)
            if seconds is None:
                print("%-14s %10d %11d  failed: %s" % (case, packed, output, error))
                status = 1
                break
            growth = "" if previous is None else "%.2f" % (seconds / previous)
            flag = " superlinear" if previous is not None and step == 2 and seconds / previous > 3 else ""
            if args.instructions:
                print("%-14s %10d %11d %14d %8.1f %8.1f %7s%s" % (
                    case, packed, output, seconds, seconds / max(packed, 1), seconds / max(output, 1), growth, flag))
            else:
                print("%-14s %10d %11d %9.4f %9.2f %10.2f %7s%s" % (
                    case, packed, output, seconds, packed / seconds / 1e6, output / seconds / 1e6, growth, flag))
            sys.stdout.flush()
            previous = seconds
            os.remove(path)
    return status


if __name__ == "__main__":
    sys.exit(main())
