#!/usr/bin/env python3
"""The LHA writer's benchmark: our lzhpack at every level and method beside
Debian's jlha-utils (`lha ao5`, `lha ao6`) on the benchmark corpus, and the
speed at which our sfxrun decodes each archive.  bench/run.sh names it.

  writer.py BUILD_DIR WORK_DIR RUNS

WORK_DIR/corpus holds text.txt and binary.bin (bench/make_corpus.py).  Per
row: archive size and its ratio to jlha's for the same method and file;
MB/s of input (10^6 bytes per second of wall time, the median of RUNS runs,
the whole process, with the machine's threads and with one); peak resident
memory of the run (/usr/bin/time); and the MB/s of output at which the
statically linked sfxrun extracts the archive (median of RUNS).  Each
archive is extracted and compared with its input before it counts.  jlha's
time includes the Java start-up: that is what its user waits for.
"""
import os
import shutil
import statistics
import subprocess
import sys
import time


def timed(cmd, cwd=None):
    """Wall seconds and peak KiB of one run of cmd (which must succeed)."""
    report = "/tmp/lzh_writer_bench.time"
    start = time.perf_counter()
    proc = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report] + cmd, cwd=cwd,
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    took = time.perf_counter() - start
    if proc.returncode != 0:
        sys.exit(f"failed: {' '.join(cmd)}: {proc.stderr.decode(errors='replace')}")
    with open(report) as f:
        peak = int(f.read().split()[-1])
    return took, peak


def median_run(cmd, runs, cwd=None, before=None):
    times, peaks = [], []
    for _ in range(runs):
        if before:
            before()
        t, p = timed(cmd, cwd)
        times.append(t)
        peaks.append(p)
    return statistics.median(times), max(peaks)


def decode(sfxrun, archive, target, name, expected, runs):
    """MB/s of output of sfxrun extracting archive, checked against expected."""
    def clean():
        shutil.rmtree(target, ignore_errors=True)
    t, _ = median_run([sfxrun, "--strict", "--target", target, "--answer", "no", archive], runs, before=clean)
    with open(os.path.join(target, name), "rb") as f:
        if f.read() != expected:
            sys.exit(f"{archive}: extracted data differs from {name}")
    clean()
    return len(expected) / 1e6 / t


def main():
    build, work, runs = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2]), int(sys.argv[3])
    lzhpack = os.path.join(build, "lzhwriter", "lzhpack")
    sfxrun = os.path.join(build, "bench", "sfxrun_static")
    corpus = os.path.join(work, "corpus")
    out = os.path.join(work, "writer")
    os.makedirs(out, exist_ok=True)
    target = os.path.join(out, "x")
    threads = min(os.cpu_count() or 1, 8)
    rows = []
    for kind, name in (("text", "text.txt"), ("binary", "binary.bin")):
        path = os.path.join(corpus, name)
        with open(path, "rb") as f:
            expected = f.read()
        mb = len(expected) / 1e6
        for method in (5, 6):
            jlha = os.path.join(out, f"jlha-lh{method}-{kind}.lzh")
            def remove():
                if os.path.exists(jlha):
                    os.remove(jlha)
            t, peak = median_run(["lha", f"ao{method}", jlha, name], runs, cwd=corpus, before=remove)
            jsize = os.path.getsize(jlha)
            jdecode = decode(sfxrun, jlha, target, name, expected, runs)
            rows.append((kind, method, "jlha", jsize, 1.0, mb / t, None, t, peak, jdecode))
            for level in range(1, 10):
                ours = os.path.join(out, f"ours-lh{method}-{level}-{kind}.lzh")
                t, peak = median_run([lzhpack, f"-{level}", f"-m{method}", ours, name], runs, cwd=corpus)
                t1, peak1 = median_run([lzhpack, f"-{level}", f"-m{method}", "-t", "1", ours, name], runs, cwd=corpus)
                size = os.path.getsize(ours)
                rows.append((kind, method, str(level), size, size / jsize, mb / t, mb / t1, t, max(peak, peak1),
                             decode(sfxrun, ours, target, name, expected, runs)))
                os.remove(ours)
            os.remove(jlha)
    print(f"LHA writer: lzhpack (ours) at levels 1-9 beside jlha-utils `lha ao5`/`ao6`; medians of {runs} runs; "
          f"MB/s of input with {threads} threads and with 1; peak resident memory; sfxrun decoding each archive")
    print("| corpus | method | level | bytes | vs jlha | MB/s | MB/s 1 thread | wall s | peak MiB | decode MB/s |")
    print("|---|---|---|---:|---:|---:|---:|---:|---:|---:|")
    for kind, method, level, size, ratio, speed, speed1, t, peak, dec in rows:
        one = "" if speed1 is None else f"{speed1:.1f}"
        print(f"| {kind} | -lh{method}- | {level} | {size:,} | {ratio:.3f} | {speed:.1f} | {one} | {t:.2f} | "
              f"{peak / 1024:.1f} | {dec:.0f} |")


if __name__ == "__main__":
    main()
