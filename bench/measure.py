#!/usr/bin/env python3
"""Times sfxrun on the benchmark archives (see bench/run.sh).

  measure.py BUILD_DIR WORK_DIR RUNS [RAR_DIR]

RAR_DIR holds RAR archives made by a real RAR archiver (the rows name each
file); their output is checked by the CRC-32 of every entry, which sfxrun
verifies itself: a run that shows any message fails the benchmark.
"""
import os
import shutil
import statistics
import subprocess
import sys
import time


def run_once(program, archive, target):
    """One extraction: wall time of the whole process, the CPU time it used
    (user and system; less disturbed than the wall time on a busy machine)
    and its peak resident memory in KiB (measured by /usr/bin/time, whose
    child is only ever the program itself)."""
    shutil.rmtree(target, ignore_errors=True)
    report = target + ".time"
    start = time.perf_counter()
    proc = subprocess.Popen(["/usr/bin/time", "-f", "%M", "-o", report,
                             program, "--target", target, "--answer", "no", archive],
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    # sfxrun's closing line counts the entries; every other line is a
    # message box, and a sound run shows none.
    messages = "\n".join(line for line in proc.stderr.read().decode(errors="replace").splitlines()
                         if not line.startswith("sfxrun: ")).strip()
    proc.stderr.close()
    _, status, usage = os.wait4(proc.pid, 0)
    elapsed = time.perf_counter() - start
    proc.returncode = os.waitstatus_to_exitcode(status)
    if proc.returncode != 0 or messages:
        sys.exit(f"{program} failed on {archive}: exit {proc.returncode} {messages}")
    with open(report) as f:
        peak = int(f.read().split()[-1])
    os.unlink(report)
    return elapsed, usage.ru_utime + usage.ru_stime, peak


def run_many(program, archive, target, runs):
    """runs extractions: the median wall and CPU times and the largest peak."""
    times, cpus, peaks = [], [], []
    for _ in range(runs):
        t, cpu, peak = run_once(program, archive, target)
        times.append(t)
        cpus.append(cpu)
        peaks.append(peak)
    return statistics.median(times), statistics.median(cpus), max(peaks)


def main():
    build, work, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
    programs = [("sfxrun", os.path.join(build, "platform/host/sfxrun")),
                ("static", os.path.join(build, "bench/sfxrun_static"))]
    target = os.path.join(work, "out")
    print("MB/s: output megabytes (10^6 bytes) per second of wall time, median of "
          f"{runs} runs; cpu: the same per second of CPU time; static: sfxrun linked "
          "statically")
    print(f"{'method':7} {'corpus':7} {'packed%':>8} {'MB/s':>7} {'cpu':>6} {'static':>7} "
          f"{'cpu':>6} {'peak KiB':>9} {'static KiB':>11}")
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
                times, cpus, peak = run_many(program, archive, target, runs)
                with open(os.path.join(target, name), "rb") as f:
                    if f.read() != expected:
                        sys.exit(f"{program}: wrong output for {archive}")
                row.append((size / 1e6 / times, size / 1e6 / cpus, peak))
            ratio = 100.0 * os.path.getsize(archive) / size
            print(f"-{method}- {kind:7} {ratio:7.1f}% {row[0][0]:7.0f} {row[0][1]:6.0f} "
                  f"{row[1][0]:7.0f} {row[1][1]:6.0f} {row[0][2]:9d} {row[1][2]:11d}")
    if len(sys.argv) > 4:
        measure_rar(programs, sys.argv[4], target, runs)
    shutil.rmtree(target, ignore_errors=True)


def tree_size(top):
    return sum(os.path.getsize(os.path.join(d, f)) for d, _, files in os.walk(top) for f in files)


def measure_rar(programs, rar_dir, target, runs):
    """One row per RAR archive of rar_dir: MB/s of output as above."""
    print()
    print(f"{'archive':15} {'packed%':>8} {'MB/s':>7} {'cpu':>6} {'static':>7} {'cpu':>6} "
          f"{'peak KiB':>9} {'static KiB':>11}")
    for name in sorted(os.listdir(rar_dir)):
        if not name.upper().endswith(".RAR"):
            continue
        archive = os.path.join(rar_dir, name)
        row, size = [], 0
        for _, program in programs:
            times, cpus, peak = run_many(program, archive, target, runs)
            size = tree_size(target)
            row.append((size / 1e6 / times, size / 1e6 / cpus, peak))
        ratio = 100.0 * os.path.getsize(archive) / size
        print(f"{name:15} {ratio:7.1f}% {row[0][0]:7.0f} {row[0][1]:6.0f} "
              f"{row[1][0]:7.0f} {row[1][1]:6.0f} {row[0][2]:9d} {row[1][2]:11d}")


if __name__ == "__main__":
    main()
