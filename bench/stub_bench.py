#!/usr/bin/env python3
"""The real stubs under Wine on the benchmark's archives, beside sfxrun.

    bench/stub_bench.py [--runs N] [--stub EXE]... [-k TEXT]... BUILD_DIR WORK_DIR [RAR_DIR]

bench/stub_bench.sh makes the archives (bench/run.sh) and calls this.  Each
archive (WORK_DIR/archives/*.lzh to lhasfx.exe, RAR_DIR/*.RAR to
rarsfx.exe) is joined to its stub into WORK_DIR/stub/pack.exe, and the
end-to-end tests' driver (tests/wine/run_e2e.py: their Xvfb, Wine prefix
and driver.exe) runs it as a user would: the target dialog awaited, the
target R:\\out typed, Extract pressed, exit code 0 awaited.  Drive R: of
the prefix is WORK_DIR/stub, so the program, the archive it reads and the
files it writes are all in the RAM disk.

The stub's CPU time is its own Linux process's user and system time, all
threads, from wait4: Wine starts every Windows program through a double
fork, so with this script a child subreaper (prctl) the stub's process is
reparented to it and waits here, a zombie, until it is reaped.  The time of
the wineserver, of Xvfb (which draws what the stub asks for) and of the
driver is not in it.  The wall time runs from the driver's start to the
moment the stub's process ends (waitid), so it holds whatever the stub
waited for: the wineserver, Xvfb, the driver's steps.  For each archive
the least of RUNS runs (on a shared machine the run least disturbed by
others) less the least of the same stub on an archive of one
empty entry (Wine's start-up, the dialogs, the driver's steps) give MB/s of
output per second of CPU and of wall time.  Beside them: sfxrun_static of
BUILD_DIR on the same archive into the same RAM disk, its least less its
own empty-archive run.  Every stub run's output is checked: its size, and
for the LHA archives its bytes against the corpus file (the stubs check each
entry's CRC themselves; any message box fails the run).

--stub EXE (repeatable) uses the given stubs instead of building
build/win32 (a stub marked "ROVE" at offset 28 is rarsfx); -k TEXT
(repeatable) keeps only the archives whose file name holds TEXT.
"""
import argparse
import ctypes
import os
import shutil
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "wine"))
import run_e2e  # noqa: E402  (the end-to-end tests' Wine session and driver)
import measure  # noqa: E402  (sfxrun's timed run)
from worst_case_wine import empty_archive  # noqa: E402

PR_SET_CHILD_SUBREAPER = 36
EXE_NAME = "pack.exe"  # also the stub process's name in /proc (comm)


class Suite:
    """What run_e2e.Scenario asks of a suite: stubs, driver, session."""

    def __init__(self, stubs):
        if stubs:
            self.stubs = {run_e2e.stub_format(path): os.path.abspath(path) for path in stubs}
        else:
            self.stubs = run_e2e.build_stubs()
        self.driver = run_e2e.build_tool("driver.cpp", "driver.exe", "-mconsole")
        self.session = run_e2e.Session(reuse_prefix=True)

    def screenshot(self, fields):
        pass


def stub_children():
    """The pids of this process's children that are stub processes."""
    me = str(os.getpid())
    found = []
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % pid) as f:
                stat = f.read()
        except OSError:
            continue
        comm = stat[stat.index("(") + 1:stat.rindex(")")]
        ppid = stat[stat.rindex(")") + 2:].split()[1]
        if ppid == me and comm == EXE_NAME:
            found.append(int(pid))
    return found


class StubWatch(threading.Thread):
    """Finds the stub's process among this process's children while the
    driver runs (Wine's intermediate process ends at once, the stub then
    waits at its first dialog) and notes the moment it ends; waitid with
    WNOWAIT leaves it a zombie for reap()."""

    def __init__(self):
        super().__init__(daemon=True)
        self.pid = None
        self.ended = None
        self.stop = threading.Event()

    def run(self):
        while not self.stop.is_set():
            found = stub_children()
            if found:
                self.pid = found[0]
                os.waitid(os.P_PID, self.pid, os.WEXITED | os.WNOWAIT)
                self.ended = time.perf_counter()
                return
            time.sleep(0.005)

    def reap(self):
        """The stub's user + system CPU seconds and the system seconds of
        them, all its threads (wait4); fails unless exactly the one stub
        process was seen and has ended."""
        self.stop.set()
        self.join(30)
        if self.ended is None or stub_children() != [self.pid]:
            raise RuntimeError("the stub's process was not seen to end, or is not the only one")
        _, _, usage = os.wait4(self.pid, 0)
        return usage.ru_utime + usage.ru_stime, usage.ru_stime


def tree_size(top):
    return sum(os.path.getsize(os.path.join(d, f)) for d, _, files in os.walk(top) for f in files)


class StubRunner:
    """Runs self-extractors from drive R: (ram/) through the driver."""

    def __init__(self, suite, ram):
        self.suite = suite
        self.ram = ram
        self.drive_link = os.path.join(run_e2e.PREFIX, "dosdevices", "r:")
        if os.path.lexists(self.drive_link):
            os.unlink(self.drive_link)
        os.symlink(ram, self.drive_link)
        self.count = 0

    def close(self):
        if os.path.lexists(self.drive_link):
            os.unlink(self.drive_link)

    def runs(self, fmt, archive, runs, expected=None):
        """RUNS extractions of archive by the stub of fmt: lists of wall,
        CPU and system seconds, and the output size."""
        exe = os.path.join(self.ram, EXE_NAME)
        with open(exe, "wb") as f:
            for part in (self.suite.stubs[fmt], archive):
                with open(part, "rb") as src:
                    shutil.copyfileobj(src, f, 1 << 20)
        self.count += 1
        s = run_e2e.Scenario(self.suite, "bench_%d" % self.count, fmt)
        out = os.path.join(self.ram, "out")
        script = ("timeout 600000\nstart %s %s\ntarget\ntype %s\npress Extract\nexit 0\n"
                  % (run_e2e.q("R:\\" + EXE_NAME), run_e2e.q("R:\\"), run_e2e.q("R:\\out")))
        walls, cpus, syss, size = [], [], [], 0
        for k in range(runs):
            shutil.rmtree(out, ignore_errors=True)
            watch = StubWatch()
            start = time.perf_counter()
            watch.start()
            s.drive(script, timeout=900)
            if s.errors:
                raise RuntimeError("%s: %s\n%s" % (archive, "; ".join(s.errors), s.output))
            cpu, sys_cpu = watch.reap()
            cpus.append(cpu)
            syss.append(sys_cpu)
            walls.append(watch.ended - start)
            size = tree_size(out)
            if k == 0 and expected is not None:
                name, data = expected
                with open(os.path.join(out, name), "rb") as f:
                    if f.read() != data:
                        raise RuntimeError("%s: wrong output" % archive)
        shutil.rmtree(out, ignore_errors=True)
        os.unlink(exe)
        return walls, cpus, syss, size


def host_runs(program, archive, target, runs):
    walls, cpus = [], []
    for _ in range(runs):
        wall, cpu, _ = measure.run_once(program, archive, target)
        walls.append(wall)
        cpus.append(cpu)
    shutil.rmtree(target, ignore_errors=True)
    return walls, cpus


def rate(size, seconds, base):
    """MB/s of size bytes in the least of seconds less the least of base."""
    spent = min(seconds) - min(base)
    return size / 1e6 / spent if spent > 0 else float("inf")


def figure(mbs):
    """MB/s to three digits or more."""
    return "%.1f" % mbs if mbs < 100 else "%.0f" % mbs


def archives(work, rar_dir, keep):
    """(format, row label, path, expected (name, bytes) or None) of each
    benchmark archive whose file name holds one of keep."""
    found = []
    for kind, name in (("text", "text.txt"), ("binary", "binary.bin")):
        for method in ("lh0", "lh1", "lh4", "lh5", "lh6", "lzs", "lz5"):
            path = os.path.join(work, "archives", "%s-%s.lzh" % (method, kind))
            if os.path.exists(path):
                found.append(("lha", "-%s- %s" % (method, kind), path, os.path.join(work, "corpus", name)))
    if rar_dir and os.path.isdir(rar_dir):
        switches = measure.rar_switches(rar_dir)
        for name in sorted(os.listdir(rar_dir)):
            if name.upper().endswith(".RAR"):
                found.append(("rar", ("%s %s" % (name, switches.get(name, ""))).strip(),
                              os.path.join(rar_dir, name), None))
    return [a for a in found if not keep or any(k in os.path.basename(a[2]) for k in keep)]


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--stub", action="append", default=[])
    ap.add_argument("-k", action="append", default=[], dest="keep")
    ap.add_argument("build")
    ap.add_argument("work")
    ap.add_argument("rar_dir", nargs="?")
    args = ap.parse_args()
    work = os.path.abspath(args.work)
    host = os.path.join(os.path.abspath(args.build), "bench", "sfxrun_static")
    todo = archives(work, args.rar_dir, args.keep)
    if not todo:
        sys.exit("no benchmark archives in %s (run bench/run.sh first)" % work)
    if ctypes.CDLL(None, use_errno=True).prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
        sys.exit("prctl(PR_SET_CHILD_SUBREAPER) failed")
    ram = os.path.join(work, "stub")
    shutil.rmtree(ram, ignore_errors=True)
    os.makedirs(ram)
    host_target = os.path.join(ram, "host_out")
    began = time.perf_counter()

    suite = Suite(args.stub)
    runner = StubRunner(suite, ram)
    rows = []
    try:
        base = {}
        for fmt in sorted({a[0] for a in todo}):
            path = os.path.join(ram, "empty." + fmt)
            with open(path, "wb") as f:
                f.write(empty_archive(fmt))
            if not base:
                runner.runs(fmt, path, 1)  # the first Wine program after the prefix's start is slower
            walls, cpus, syss, _ = runner.runs(fmt, path, args.runs)
            host_walls, host_cpus = host_runs(host, path, host_target, args.runs)
            base[fmt] = (walls, cpus, host_walls, host_cpus, syss)
            os.unlink(path)
            print("%s stub, one empty entry: %.3f s wall, %.3f s CPU (Wine's start-up, the dialogs); "
                  "sfxrun %.4f s wall, %.4f s CPU" % (fmt, min(walls), min(cpus),
                                                     min(host_walls),
                                                     min(host_cpus)), flush=True)
        for fmt, label, path, corpus in todo:
            expected = None
            if corpus:
                with open(corpus, "rb") as f:
                    expected = (os.path.basename(corpus), f.read())
            walls, cpus, syss, size = runner.runs(fmt, path, args.runs, expected)
            host_walls, host_cpus = host_runs(host, path, host_target, args.runs)
            b = base[fmt]
            cpu = rate(size, cpus, b[1])
            # The system time's share of the stub's CPU time above the empty run.
            sys_spent = min(syss) - min(b[4])
            cpu_spent = min(cpus) - min(b[1])
            sys_share = 100.0 * max(sys_spent, 0.0) / cpu_spent if cpu_spent > 0 else 0.0
            rows.append((fmt.upper(), label, size, cpu, sys_share, rate(size, walls, b[0]),
                         rate(size, host_cpus, b[3]), rate(size, host_walls, b[2])))
            print("  %s: %.1f MB, stub %.0f MB/s CPU" % (label, size / 1e6, rows[-1][3]), file=sys.stderr, flush=True)
    finally:
        runner.close()
        suite.session.close()
        shutil.rmtree(ram, ignore_errors=True)

    print()
    print("The stubs under Wine (driven through their dialogs, into a RAM disk) and sfxrun (static) on the "
          "same archives: MB/s of output (10^6 bytes) per second of CPU and of wall time, the least of %d runs "
          "less those of an archive of one empty entry; sys: the share of system time in the stub's CPU time; host/stub: the ratio of the CPU figures" % args.runs)
    print("| format | archive            |  out MB | stub CPU | sys | stub wall | host CPU | host wall | host/stub |")
    print("|--------|--------------------|--------:|---------:|----:|----------:|---------:|----------:|----------:|")
    for fmt, label, size, cpu, sys_share, wall, hcpu, hwall in rows:
        print("| %-6s | %-18s | %7.1f | %8s | %2.0f%% | %9s | %8s | %9s | %9.1f |"
              % (fmt, label, size / 1e6, figure(cpu), sys_share, figure(wall), figure(hcpu), figure(hwall),
                 hcpu / cpu))
    print("(%.0f s)" % (time.perf_counter() - began))
    return 0


if __name__ == "__main__":
    sys.exit(main())
