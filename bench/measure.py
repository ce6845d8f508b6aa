#!/usr/bin/env python3
"""Measures sfxrun on the benchmark archives (see bench/run.sh) and prints
one table for both formats.

  measure.py BUILD_DIR WORK_DIR RUNS [RAR_DIR]

Each row is one archive extracted by the statically linked sfxrun (no
dynamic loader, as in a stub): MB/s of output per second of wall time and
per second of CPU time (medians of RUNS runs), instructions per output byte
counted by callgrind (one run; exact whatever the machine's load; "-" when
valgrind is missing or INSTRUCTIONS=0), and peak resident memory.  RAR_DIR
holds RAR archives made by a real RAR archiver (the rows name each file and
its switches from RAR_DIR/MANIFEST.tsv); their output is checked by the
CRC-32 of every entry, which sfxrun verifies itself: a run that shows any
message fails the benchmark.
"""
import os
import re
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
    # Every message box counts; sfxrun's own end line (counts) does not.
    messages = [line for line in proc.stderr.read().decode(errors="replace").splitlines()
                if line.strip() and not line.startswith("sfxrun: ")]
    proc.stderr.close()
    _, status, usage = os.wait4(proc.pid, 0)
    elapsed = time.perf_counter() - start
    proc.returncode = os.waitstatus_to_exitcode(status)
    if proc.returncode != 0 or messages:
        sys.exit(f"{program} failed on {archive}: exit {proc.returncode} {' / '.join(messages)}")
    with open(report) as f:
        peak = int(f.read().split()[-1])
    os.unlink(report)
    return elapsed, usage.ru_utime + usage.ru_stime, peak


def instructions(program, archive, target, work):
    """Instructions of one extraction counted by callgrind, or None."""
    if os.environ.get("INSTRUCTIONS") == "0" or not shutil.which("valgrind"):
        return None
    shutil.rmtree(target, ignore_errors=True)
    out = os.path.join(work, "measure.cg")
    proc = subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}",
                           program, "--target", target, "--answer", "no", archive],
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    os.unlink(out)
    found = re.search(rb"Collected : (\d+)", proc.stderr)
    return int(found.group(1)) if proc.returncode == 0 and found else None


def tree_size(top):
    return sum(os.path.getsize(os.path.join(d, f)) for d, _, files in os.walk(top) for f in files)


def measure(program, archive, target, work, runs, expected=None):
    """The row's figures: (MB/s wall, MB/s cpu, instructions per byte or
    None, peak KiB, output bytes)."""
    times, cpus, peaks = [], [], []
    for _ in range(runs):
        t, cpu, peak = run_once(program, archive, target)
        times.append(t)
        cpus.append(cpu)
        peaks.append(peak)
    size = tree_size(target)
    if expected is not None:
        name, data = expected
        with open(os.path.join(target, name), "rb") as f:
            if f.read() != data:
                sys.exit(f"{program}: wrong output for {archive}")
    count = instructions(program, archive, target, work)
    return (size / 1e6 / statistics.median(times), size / 1e6 / statistics.median(cpus),
            None if count is None else count / size, max(peaks), size)


def rar_switches(rar_dir):
    """Archive name -> its switches, from the RAR benchmark's manifest."""
    switches = {}
    path = os.path.join(rar_dir, "MANIFEST.tsv")
    if os.path.exists(path):
        with open(path) as f:
            head = f.readline().rstrip("\n").split("\t")
            for line in f:
                row = dict(zip(head, line.rstrip("\n").split("\t")))
                switches.setdefault(row.get("archive", ""), row.get("switches", ""))
    return switches


def main():
    build, work, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
    program = os.path.join(build, "bench/sfxrun_static")
    target = os.path.join(work, "out")
    rows = []
    for kind, name in (("text", "text.txt"), ("binary", "binary.bin")):
        source = os.path.join(work, "corpus", name)
        with open(source, "rb") as f:
            expected = f.read()
        for method in ("lh0", "lh1", "lh4", "lh5", "lh6", "lzs", "lz5"):
            archive = os.path.join(work, "archives", f"{method}-{kind}.lzh")
            if not os.path.exists(archive):
                continue
            figures = measure(program, archive, target, work, runs, (name, expected))
            rows.append(("LHA", f"-{method}- {kind}", archive, figures))
    if len(sys.argv) > 4:
        rar_dir = sys.argv[4]
        switches = rar_switches(rar_dir)
        for name in sorted(os.listdir(rar_dir)):
            if name.upper().endswith(".RAR"):
                archive = os.path.join(rar_dir, name)
                figures = measure(program, archive, target, work, runs)
                rows.append(("RAR", f"{name} {switches.get(name, '')}".strip(), archive, figures))
    shutil.rmtree(target, ignore_errors=True)

    print(f"sfxrun (static) extracting each archive: MB/s of output (10^6 bytes) per second of "
          f"wall and of CPU time, medians of {runs} runs; instructions per output byte "
          f"(callgrind); peak resident memory")
    print(f"| {'format':6} | {'archive':18} | {'packed':>7} | {'MB/s wall':>9} | {'MB/s cpu':>8} | "
          f"{'instr/B':>7} | {'peak KiB':>8} |")
    print(f"|{'-' * 8}|{'-' * 20}|{'-' * 8}:|{'-' * 10}:|{'-' * 9}:|{'-' * 8}:|{'-' * 9}:|")
    for fmt, what, archive, (wall, cpu, per_byte, peak, size) in rows:
        packed = f"{100.0 * os.path.getsize(archive) / size:.1f}%"
        ipb = "-" if per_byte is None else f"{per_byte:.2f}"
        print(f"| {fmt:6} | {what:18} | {packed:>7} | {wall:9.0f} | {cpu:8.0f} | {ipb:>7} | {peak:8d} |")


if __name__ == "__main__":
    main()
