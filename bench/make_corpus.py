#!/usr/bin/env python3
"""Writes the benchmark corpus: a text-like and a binary-like file.

  make_corpus.py OUTDIR [MEGABYTES_TEXT] [MEGABYTES_BINARY]

The content depends only on the fixed seeds, so every run (and every
machine) gets the same bytes.
"""
import random
import struct
import sys


def make_words(rng, n):
    consonants = "bcdfghjklmnprstvwz"
    vowels = "aeiouy"
    words = set()
    while len(words) < n:
        k = rng.choice((1, 2, 2, 3, 3, 3, 4, 5))
        w = "".join(rng.choice(consonants) + rng.choice(vowels) for _ in range(k))
        if rng.random() < 0.3:
            w += rng.choice(consonants)
        words.add(w)
    words = sorted(words)
    rng.shuffle(words)
    return words


def text_like(size, seed=20240601):
    """Prose: Zipf-distributed words, sentences, paragraphs, some numbers."""
    rng = random.Random(seed)
    words = make_words(rng, 6000)
    weights = [1.0 / (i + 1) for i in range(len(words))]
    cum = []
    total = 0.0
    for w in weights:
        total += w
        cum.append(total)
    out = []
    length = 0
    line = 0
    picks = rng.choices(words, cum_weights=cum, k=size // 3)
    pi = 0
    while length < size:
        sentence = []
        for _ in range(rng.randint(4, 18)):
            if pi >= len(picks):
                pi = 0
            w = picks[pi]
            pi += 1
            if rng.random() < 0.02:
                w = str(rng.randint(0, 2100))
            sentence.append(w)
        s = " ".join(sentence)
        s = s[0].upper() + s[1:] + rng.choice(".....!?;:")
        for word in s.split(" "):
            if line + len(word) + 1 > 72:
                out.append("\r\n")
                length += 2
                line = 0
            elif line:
                out.append(" ")
                length += 1
                line += 1
            out.append(word)
            length += len(word)
            line += len(word)
        if rng.random() < 0.12:
            out.append("\r\n\r\n")
            length += 4
            line = 0
    return "".join(out).encode("ascii")[:size]


def binary_like(size, seed=424242):
    """Records and tables: little-endian structures with slowly changing
    fields, small-integer arrays, code-like byte sequences, strings, and a
    share of incompressible noise."""
    rng = random.Random(seed)
    names = [bytes(rng.choice(b"ABCDEFGHIJKLMNOPQRSTUVWXYZ_abcdefghij0123456789")
                   for _ in range(rng.randint(4, 14))) for _ in range(400)]
    opcodes = [bytes(rng.randrange(256) for _ in range(rng.randint(1, 6))) for _ in range(300)]
    out = bytearray()
    counter = 0
    while len(out) < size:
        kind = rng.random()
        if kind < 0.3:  # table of records
            base = rng.randrange(1 << 20)
            for i in range(rng.randint(20, 200)):
                counter += 1
                out += struct.pack("<IIHHf", base + i * 16, counter, rng.randrange(8),
                                   rng.randrange(1000), rng.random() * 100)
                out += rng.choice(names).ljust(16, b"\0")
        elif kind < 0.55:  # code-like stream
            for _ in range(rng.randint(200, 2000)):
                out += rng.choice(opcodes[:rng.randint(20, 300)])
                if rng.random() < 0.3:
                    out += struct.pack("<i", rng.randint(-4096, 4096))
        elif kind < 0.75:  # sample array with small deltas
            v = rng.randrange(-20000, 20000)
            for _ in range(rng.randint(500, 4000)):
                v = max(-32768, min(32767, v + rng.randint(-300, 300)))
                out += struct.pack("<h", v)
        elif kind < 0.9:  # string table
            for _ in range(rng.randint(50, 400)):
                out += rng.choice(names) + b"\0"
        else:  # noise
            out += rng.randbytes(rng.randint(256, 8192))
    return bytes(out[:size])


def main():
    outdir = sys.argv[1]
    text_mb = float(sys.argv[2]) if len(sys.argv) > 2 else 24
    bin_mb = float(sys.argv[3]) if len(sys.argv) > 3 else 16
    with open(outdir + "/text.txt", "wb") as f:
        f.write(text_like(int(text_mb * 1048576)))
    with open(outdir + "/binary.bin", "wb") as f:
        f.write(binary_like(int(bin_mb * 1048576)))


if __name__ == "__main__":
    main()
