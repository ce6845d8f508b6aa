#!/usr/bin/env python3
"""Times sfxrun on the benchmark archives (see bench/run.sh).

  measure.py BUILD_DIR WORK_DIR RUNS
"""
import os
import shutil
import statistics
import subprocess
import sys
import time


def run_once(program, archive, target):
    """One extraction: wall time of the whole process and its peak resident
    memory in KiB (measured by /usr/bin/time, whose child is only ever the
    program itself)."""
    shutil.rmtree(target, ignore_errors=True)
    report = target + ".time"
    start = time.perf_counter()
    proc = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report,
                           program, "--target", target, "--answer", "no", archive],
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    elapsed = time.perf_counter() - start
    messages = proc.stderr.decode(errors="replace").strip()
    if proc.returncode != 0 or messages:
        sys.exit(f"{program} failed on {archive}: exit {proc.returncode} {messages}")
    with open(report) as f:
        peak = int(f.read().split()[-1])
    os.unlink(report)
    return elapsed, peak


def main():
    build, work, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
    programs = [("sfxrun", os.path.join(build, "platform/host/sfxrun")),
                ("static", os.path.join(build, "bench/sfxrun_static"))]
    target = os.path.join(work, "out")
    print(f"{'method':7} {'corpus':7} {'packed%':>8} {'MB/s':>8} {'static MB/s':>12} "
          f"{'peak KiB':>9} {'static KiB':>11}")
    for kind, name in (("text", "text.txt"), ("binary", "binary.bin")):
        source = os.path.join(work, "corpus", name)
        size = os.path.getsize(source)
        with open(source, "rb") as f:
            expected = f.read()
        for method in ("lh0", "lh1", "lh4", "lh5", "lh6", "lzs", "lz5"):
            archive = os.path.join(work, "archives", f"{method}-{kind}.lzh")
            if not os.path.exists(archive):
                print(f"{method:7} {kind:7} (no archive)")
                continue
            row = []
            for _, program in programs:
                times, peaks = [], []
                for _ in range(runs):
                    t, peak = run_once(program, archive, target)
                    times.append(t)
                    peaks.append(peak)
                with open(os.path.join(target, name), "rb") as f:
                    if f.read() != expected:
                        sys.exit(f"{program}: wrong output for {archive}")
                row.append((size / 1e6 / statistics.median(times), max(peaks)))
            ratio = 100.0 * os.path.getsize(archive) / size
            print(f"-{method}- {kind:7} {ratio:7.1f}% {row[0][0]:8.0f} {row[1][0]:12.0f} "
                  f"{row[0][1]:9d} {row[1][1]:11d}")
    shutil.rmtree(target, ignore_errors=True)


if __name__ == "__main__":
    main()
