#!/usr/bin/env python3
"""Preflight of a finished self-extracting program: runs the real stub under
Wine as a user would and compares what lands on disk with what the archive
lists.

  tools/preflight.py FILE.exe [--answers FILE] [--mksfx PROGRAM] [--keep]

The list comes from mksfx --list --tsv (the stub's own locator, header
reader and output-path step, built for Linux): every file with its path
under the target directory, size, CRC, time and attributes, every
directory, every entry the stub refuses or never reaches, the hidden "!"
entry.  The paths are built with the prefix's own OEM-to-ANSI conversion,
which the driver asks Wine for byte by byte (the prefix has single-byte
code pages), so names land as the stub really writes them.  Then, on a
private X display and in a private Wine prefix (build/preflight/prefix),
the program is started from C:\\preflight, the driver types the target
directory C:\\preflight\\out, presses Extract and answers every message box:
OK to errors, the answers of --answers to questions (one per line, yes, no
or cancel, the last repeating; default no, as a careful user would:
nothing is overwritten and no setup program is started).  Each listed path
is then read back through Win32: contents by CRC (CRC-16 for LHA, CRC-32
for RAR), size, last-write time, read-only, hidden and system bits (Wine
shows the archive bit on every file); a directory must be a directory; a
refused, unreached or hidden entry must not be there, and nothing else may
be.

Prints every message box the program showed, one line per difference and a
summary line; every character outside printable ASCII (a name's, a
method's, a message box's) is shown as \\xNN of its ANSI byte.  Exit status 0 when the exit code is 0, no error box was
shown and everything landed as listed; 1 on any difference (a refused
entry is one: the user does not get that file); 2 when the check itself
cannot run (usage, mksfx rejects the file, Wine cannot start).
"""

import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "wine"))
import run_e2e  # noqa: E402

ANSWERS = ("yes", "no", "cancel")


class Unusable(Exception):
    """The preflight cannot run (exit status 2)."""


class CodePages:
    """The conversions of the prefix, as its driver reports them (the step
    codepages): oem_to_ansi, the ANSI byte for each OEM byte, and the
    character of each ANSI byte.  Without a report, bytes are characters of
    their own (Latin-1), enough for the ASCII of scripts and reports."""

    def __init__(self, line=None):
        self.oem_to_ansi = bytes(range(256))
        self.chars = [chr(b) for b in range(256)]
        if line:
            oem, wide = line.split()[1:3]
            self.oem_to_ansi = bytes.fromhex(oem)
            self.chars = [chr(int(wide[i:i + 4], 16)) for i in range(0, 1024, 4)]
        self.bytes_of = {}
        for b in reversed(range(256)):
            self.bytes_of[self.chars[b]] = b

    def decode(self, raw):
        return "".join(self.chars[b] for b in raw)

    def encode(self, text):
        return bytes(self.bytes_of.get(ch, 0x3F) for ch in text)

    def visible(self, text):
        """text for a report: printable ASCII as it is, every other
        character as \\xNN of its ANSI byte."""
        return "".join(ch if " " <= ch <= "~" else "\\x%02x" % self.bytes_of.get(ch, 0x3F) for ch in text)


def unescaped(shown):
    """The bytes of a path as mksfx shows it (\\xNN escapes)."""
    return re.sub(r"\\x([0-9a-f]{2})", lambda m: chr(int(m.group(1), 16)), shown).encode("latin-1")


def listing(mksfx, exe, pages=None, table=None):
    """The entries of exe as mksfx lists them, each a dict; with table (a
    file holding pages.oem_to_ansi) the paths are those the stub writes
    under that conversion, and "name" is the path in the prefix's
    characters."""
    pages = pages or CodePages()
    env = dict(os.environ, TZ="UTC")  # the prefix runs in UTC too
    options = ["--oem-to-ansi", table] if table else []
    p = subprocess.run([mksfx, "--list", "--tsv", "--allow-refused"] + options + [exe], capture_output=True,
                       text=True, errors="replace", env=env)
    if p.returncode != 0:
        raise Unusable("mksfx cannot run %s: %s" % (exe, p.stderr.strip() or "exit %d" % p.returncode))
    entries = []
    for line in p.stdout.splitlines():
        f = line.split("\t")
        if len(f) != 10:
            raise Unusable("mksfx printed an unexpected line: %r" % line)
        crc = None if f[3] == "-" else (f[3][:5], int(f[3][6:], 16))
        entries.append({"action": f[0], "path": f[1], "size": int(f[2]), "crc": crc, "time": int(f[4], 16),
                        "attr": int(f[5], 16), "method": f[6], "stored": f[7], "reason": f[8],
                        "name": pages.decode(unescaped(f[1]))})
    return entries


def answers_from(path):
    if path is None:
        return ["no"]
    with open(path) as f:
        answers = [line.strip().lower() for line in f if line.strip()]
    bad = [a for a in answers if a not in ANSWERS]
    if bad or not answers:
        raise Unusable("%s: answers are yes, no or cancel, one per line" % path)
    return answers


def drive(session, driver, script_unix, script_win, lines, timeout, pages=None):
    """Runs the driver on the script (written as the ANSI bytes Windows
    reads, by pages) at script_unix, script_win in Windows form; returns the
    driver's output lines and exit status."""
    pages = pages or CodePages()
    with open(script_unix, "wb") as f:
        f.write(pages.encode("\r\n".join(lines) + "\r\n"))
    proc = subprocess.Popen(["wine", driver, script_win], env=session.env,
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    signal.signal(signal.SIGALRM, lambda *_: proc.kill())
    signal.alarm(timeout)
    try:
        out = pages.decode(proc.stdout.read())
        proc.wait()
    finally:
        signal.alarm(0)
    return out.splitlines(), proc.returncode


def check(session, driver, exe, work_unix, work_win, answers, mksfx, timeout=900):
    """Runs exe (a path on the host) under Wine in the folder work_unix
    (work_win in Windows form) and compares.  Returns (differences, report
    lines)."""
    shutil.rmtree(work_unix, ignore_errors=True)
    os.makedirs(work_unix)
    lines, _ = drive(session, driver, os.path.join(work_unix, "script.txt"), work_win + "\\script.txt",
                     ["codepages"], 60)
    reported = [l for l in lines if l.startswith("CODEPAGES ")]
    if not reported:
        raise Unusable("the driver reports no code pages: %r" % lines[:3])
    pages = CodePages(reported[0])
    table = os.path.join(work_unix, "oem_to_ansi.bin")
    with open(table, "wb") as f:
        f.write(pages.oem_to_ansi)
    entries = listing(mksfx, exe, pages, table)
    fmt = run_e2e.stub_format(exe)
    name = os.path.basename(exe)
    shutil.copy(exe, os.path.join(work_unix, name))
    out_win = work_win + "\\out"
    out_unix = os.path.join(work_unix, "out")
    script = ["caption %s" % run_e2e.q(run_e2e.CAPTIONS[fmt]), "timeout %d" % (timeout * 1000),
              "start %s %s" % (run_e2e.q(work_win + "\\" + name), run_e2e.q(work_win)),
              "target", "type %s" % run_e2e.q(out_win), "press Extract", "answer %s" % ",".join(answers)]
    for e in entries:
        script.append("check %s" % run_e2e.q(out_win + "\\" + e["name"].replace("/", "\\")))
    lines, status = drive(session, driver, os.path.join(work_unix, "script.txt"), work_win + "\\script.txt",
                          script, timeout + 60, pages)

    report, differences = [], 0

    def differ(text):
        nonlocal differences
        differences += 1
        report.append("  DIFFERS  " + text)

    boxes = [l[4:].split("|") for l in lines if l.startswith("BOX ")]
    for caption, text, button in boxes:
        error = caption == "Error"
        report.append("  %-8s %s: %s  (%s)" % ("ERROR" if error else "box", pages.visible(caption),
                                                pages.visible(text), button))
        if error:
            differences += 1
    exits = [l for l in lines if l.startswith("EXIT ")]
    if status != 0 or not exits:
        failure = [l for l in lines if l.startswith("FAIL ")]
        differ("the run did not end as a user's would: %s" % pages.visible(failure[0] if failure else
                                                                           "driver status %d" % status))
        return differences, report
    code = int(exits[-1].split()[1])
    if code != 0:
        differ("the program ended with exit code %d" % code)

    checks = {}
    for l in lines:
        if l.startswith("CHECK "):
            fields = l[6:].split(" ", 5)
            if fields[0] in ("missing", "unreadable"):
                checks[l[6:].split(" ", 1)[1]] = fields[0]
            else:
                values = dict(kv.split("=") for kv in fields[:5])
                values["time"] = values["time"][2:]
                checks[fields[5]] = values
    expected = set()
    files = dirs = 0
    for e in entries:
        where = out_win + "\\" + e["name"].replace("/", "\\")
        got = checks.get(where, "missing")
        shown = e["path"]
        if e["action"] in ("refuse", "stopped", "skip"):
            why = e["reason"] if e["action"] != "skip" else 'the hidden first entry "!"'
            if e["action"] != "skip":
                differ("%s is not extracted: %s" % (shown, why))
            if got != "missing" and e["action"] == "skip":
                differ("%s was extracted, but is %s" % (shown, why))
            continue
        expected.add(e["name"].lower())
        if isinstance(got, str):
            differ("%s is %s" % (shown, got))
            continue
        attr = int(got["attr"], 16)
        if e["action"] == "create":
            if attr & 0x10:
                dirs += 1
                parts = e["name"].split("/")
                for i in range(1, len(parts)):
                    expected.add("/".join(parts[:i]).lower())
            else:
                differ("%s is no directory" % shown)
            continue
        parts = e["name"].split("/")
        for i in range(1, len(parts)):
            expected.add("/".join(parts[:i]).lower())
        problems = []
        if attr & 0x10:
            problems.append("a directory")
        if int(got["size"]) != e["size"]:
            problems.append("%s bytes, the archive lists %d" % (got["size"], e["size"]))
        if e["crc"]:
            kind, value = e["crc"]
            have = int(got[kind], 16)
            if have != value:
                problems.append("%s %x, the archive lists %x" % (kind.upper(), have, value))
        if int(got["time"], 16) != e["time"]:
            problems.append("time 0x%s, the archive lists 0x%08x" % (got["time"], e["time"]))
        if attr & 0x07 != e["attr"] & 0x07:
            problems.append("attributes 0x%02x, the archive lists 0x%02x" % (attr & 0x07, e["attr"] & 0x07))
        if problems:
            differ("%s: %s" % (shown, "; ".join(problems)))
        else:
            files += 1
    # Anything else in the target directory (names compared as Windows
    # does, without regard to case).
    for base, subdirs, names in os.walk(out_unix):
        for n in sorted(subdirs + names):
            rel = os.path.relpath(os.path.join(base, n), out_unix).replace(os.sep, "/")
            if rel.lower() not in expected:
                differ("%s is not in the archive" % pages.visible(rel))
    report.append("preflight: %s: exit code %d; %d files and %d directories as listed; %d difference%s" % (
        name, code, files, dirs, differences, "" if differences == 1 else "s"))
    return differences, report


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("exe")
    ap.add_argument("--answers", help="one answer per line for the questions: yes, no or cancel")
    ap.add_argument("--mksfx", default=os.path.join(ROOT, "build", "host", "tools", "mksfx"))
    ap.add_argument("--keep", action="store_true", help="keep what was extracted (build/preflight/prefix)")
    args = ap.parse_args()
    try:
        answers = answers_from(args.answers)
        if not os.path.isfile(args.exe):
            raise Unusable("cannot open %s" % args.exe)
        with open(args.exe, "rb") as f:
            if f.read(2) != b"MZ":
                raise Unusable("%s is no Windows program (a bare archive needs a stub: mksfx)" % args.exe)
        if not os.path.exists(args.mksfx):
            raise Unusable("no %s (build the host tools: cmake --build build/host --target mksfx)" % args.mksfx)
        exe = os.path.abspath(args.exe)
        listing(args.mksfx, exe)  # fails early, before Wine starts
        base = os.path.join(ROOT, "build", "preflight")
        run_e2e.PREFIX = os.path.join(base, "prefix")
        run_e2e.E2E_UNIX = os.path.join(run_e2e.PREFIX, "drive_c", "preflight")
        driver = run_e2e.build_tool("driver.cpp", "driver.exe", "-mconsole")
        session = run_e2e.Session(reuse_prefix=True)
    except (Unusable, subprocess.CalledProcessError, RuntimeError, OSError) as error:
        print("preflight: %s" % error, file=sys.stderr)
        return 2
    try:
        differences, report = check(session, driver, exe, run_e2e.E2E_UNIX, "C:\\preflight", answers, args.mksfx)
    except Unusable as error:
        print("preflight: %s" % error, file=sys.stderr)
        return 2
    finally:
        session.close()
        if not args.keep:
            shutil.rmtree(run_e2e.E2E_UNIX, ignore_errors=True)
    print("\n".join(report))
    return 1 if differences else 0


if __name__ == "__main__":
    sys.exit(main())
