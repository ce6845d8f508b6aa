#!/usr/bin/env python3
"""End-to-end tests of lhasfx.exe under Wine, driven as a user would.

Builds the stub (cmake, MinGW toolchain), the driver and the setup probe,
starts one Xvfb and one private 32-bit Wine prefix, and runs each scenario:
a self-extracting file is made by appending an archive to the stub, the
driver (a Windows program, driver.cpp) starts it, answers its dialogs and
message boxes and reports the exit code, and the harness checks what landed
on disk.  Prints one PASS/FAIL line per scenario and closes with
"N passed, N failed"; exits 1 when anything failed.

  tests/wine/run_e2e.py [--stub EXE] [--shots DIR] [--reuse-prefix] [-k NAME]

--shots DIR saves screenshots of the dialogs (cropped PNGs) into DIR.
"""

import argparse
import hashlib
import os
import shutil
import signal
import struct
import subprocess
import sys
import time
import traceback

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
HERE = os.path.join(ROOT, "tests", "wine")
DATA = os.path.join(ROOT, "tests", "data")
BUILD = os.path.join(ROOT, "build", "wine")
BIN = os.path.join(BUILD, "bin")
PREFIX = os.path.join(BUILD, "prefix")
E2E_UNIX = os.path.join(PREFIX, "drive_c", "e2e")
E2E_WIN = "C:\\e2e"
CAPTION = "Vellumark - Self-Extracting LHA Archive"
IMPORT = "/usr/bin/import"  # ImageMagick's; not a stand-in of the same name elsewhere
BIG_SIZE = 60 * 1000 * 1000  # the stored entry that is cancelled half-way


def q(text):
    """A driver script argument in double quotes."""
    return '"%s"' % text.replace("\\", "\\\\").replace('"', '\\"').replace("\n", "\\n")


def log(text):
    print(text, flush=True)


def run(cmd, **kw):
    return subprocess.run(cmd, check=True, **kw)


# ---------------------------------------------------------------- building

def build_stub():
    """Configures and builds the Windows stubs; returns the lhasfx path."""
    out = os.path.join(ROOT, "build", "win32")
    if not os.path.exists(os.path.join(out, "CMakeCache.txt")):
        run(["cmake", "-S", ROOT, "-B", out,
             "-DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake"], cwd=ROOT,
            stdout=subprocess.DEVNULL)
    run(["cmake", "--build", out, "-j", str(os.cpu_count() or 2)], cwd=ROOT,
        stdout=subprocess.DEVNULL)
    return os.path.join(out, "lhasfx.exe")


def build_tool(source, output, subsystem):
    src = os.path.join(HERE, source)
    dst = os.path.join(BIN, output)
    if os.path.exists(dst) and os.path.getmtime(dst) >= os.path.getmtime(src):
        return dst
    os.makedirs(BIN, exist_ok=True)
    run(["i686-w64-mingw32-g++", "-O2", "-Wall", "-Wextra", "-static",
         subsystem, "-o", dst, src])
    return dst


# ---------------------------------------------------------------- Xvfb and Wine

class Session:
    """One Xvfb display and one Wine prefix for the whole run."""

    def __init__(self, reuse_prefix):
        self.xvfb = None
        self.env = dict(os.environ)
        display = self.start_xvfb()
        self.env.update({"DISPLAY": display, "WINEPREFIX": PREFIX,
                         "WINEARCH": "win32", "WINEDEBUG": "-all", "TZ": "UTC"})
        self.env.pop("WAYLAND_DISPLAY", None)
        try:
            self.init_prefix(reuse_prefix)
        except BaseException:
            self.close()
            raise

    def start_xvfb(self):
        for n in range(91, 140):
            if os.path.exists("/tmp/.X11-unix/X%d" % n) or os.path.exists("/tmp/.X%d-lock" % n):
                continue
            self.xvfb = subprocess.Popen(
                ["Xvfb", ":%d" % n, "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            for _ in range(100):
                if os.path.exists("/tmp/.X11-unix/X%d" % n):
                    return ":%d" % n
                if self.xvfb.poll() is not None:
                    break
                time.sleep(0.05)
            self.stop_xvfb()
        raise RuntimeError("cannot start Xvfb")

    def stop_xvfb(self):
        if self.xvfb and self.xvfb.poll() is None:
            self.xvfb.terminate()
            self.xvfb.wait()
        self.xvfb = None

    def wine(self, *args, **kw):
        return subprocess.run(["wine"] + list(args), env=self.env,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **kw)

    def init_prefix(self, reuse):
        stamp = os.path.join(PREFIX, ".e2e-ready")
        fresh = not (reuse and os.path.exists(stamp))
        if fresh:
            subprocess.run(["wineserver", "-k"], env=self.env,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            shutil.rmtree(PREFIX, ignore_errors=True)
            os.makedirs(PREFIX)
        # One persistent server for every Wine process of the run; it fails
        # harmlessly when a server of this prefix is already up.
        subprocess.run(["wineserver", "-p"], env=self.env,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if fresh:
            # No .NET or HTML engine: nothing here needs them, and the boot
            # neither looks for their installers nor waits for them.
            boot_env = dict(self.env, WINEDLLOVERRIDES="mscoree,mshtml=")
            subprocess.run(["wineboot", "-i"], env=boot_env, check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            # Without a window manager Wine's managed mode stalls every
            # closing message box and draws no captions.
            self.wine("reg", "add", "HKCU\\Software\\Wine\\X11 Driver", "/v", "Managed",
                      "/t", "REG_SZ", "/d", "N", "/f", check=True)
            # The dialogs use "MS Sans Serif", which Wine draws from fonts-wine.
            fonts = os.path.join(PREFIX, "drive_c", "windows", "Fonts")
            os.makedirs(fonts, exist_ok=True)
            for name in os.listdir("/usr/share/wine/fonts"):
                shutil.copy(os.path.join("/usr/share/wine/fonts", name), fonts)
            open(stamp, "w").close()
        shutil.rmtree(E2E_UNIX, ignore_errors=True)
        os.makedirs(E2E_UNIX)

    def close(self):
        subprocess.run(["wineserver", "-k"], env=self.env,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.stop_xvfb()


# ---------------------------------------------------------------- archives

def lha(archive, workdir, files, options):
    """Creates archive with Debian's lha (jlha-utils) from files in workdir."""
    if os.path.exists(archive):
        os.remove(archive)
    run(["lha", "a" + options + "q", archive] + files, cwd=workdir,
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return archive


def lzh_entries(path):
    """Fixed header fields of a level-0/1 archive, as a list of dicts."""
    data = open(path, "rb").read()
    entries, pos = [], 0
    while pos + 22 <= len(data) and data[pos] != 0:
        size, packed, _, dostime, attr, level, n = struct.unpack_from("<B x 5x i i I B B B", data, pos)
        assert level in (0, 1), "only level 0/1 headers are read here"
        name = data[pos + 22:pos + 22 + n].decode("latin-1").replace("\\", "/")
        entries.append({"method": data[pos + 2:pos + 7].decode(), "time": dostime,
                        "attr": attr, "name": name})
        pos += size + 2 + packed
    return entries


def manifest_rows(archive_name):
    rows = []
    with open(os.path.join(DATA, "wine", "MANIFEST.tsv"), encoding="utf-8") as f:
        head = f.readline().rstrip("\n").split("\t")
        for line in f:
            row = dict(zip(head, line.rstrip("\n").split("\t")))
            if row["file"].endswith("/" + archive_name):
                rows.append(row)
    return rows


def sha256(path):
    return hashlib.sha256(open(path, "rb").read()).hexdigest()


def tree(top):
    """Relative paths of every file and directory under top."""
    found = set()
    for base, dirs, files in os.walk(top):
        for name in dirs + files:
            found.add(os.path.relpath(os.path.join(base, name), top))
    return found


# ---------------------------------------------------------------- scenarios

class Scenario:
    """A work folder C:\\e2e\\NAME with the self-extractor and the script."""

    def __init__(self, suite, name):
        self.suite = suite
        self.name = name
        self.unix = os.path.join(E2E_UNIX, name)
        self.win = E2E_WIN + "\\" + name
        os.makedirs(self.unix)
        self.errors = []
        self.output = ""

    def path(self, *parts):
        return os.path.join(self.unix, *parts)

    def winpath(self, *parts):
        return "\\".join([self.win] + list(parts))

    def make_sfx(self, archive, exe_name="pack.exe", stub=None):
        data = open(stub or self.suite.stub, "rb").read() + open(archive, "rb").read()
        with open(self.path(exe_name), "wb") as f:
            f.write(data)
        return self.winpath(exe_name)

    def drive(self, script, timeout=90):
        """Runs the driver on script; returns its output lines."""
        script_path = self.path("script.txt")
        with open(script_path, "w", newline="\r\n") as f:
            f.write("caption %s\n" % q(CAPTION))
            f.write(script)
        proc = subprocess.Popen(["wine", self.suite.driver, self.winpath("script.txt")],
                                env=self.suite.session.env, stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                text=True, errors="replace", bufsize=1)
        deadline = time.time() + timeout
        lines = []
        signal.signal(signal.SIGALRM, lambda *_: proc.kill())
        signal.alarm(timeout)
        try:
            for line in proc.stdout:
                line = line.rstrip("\r\n")
                lines.append(line)
                if line.startswith("SHOT "):
                    self.suite.screenshot(line.split()[1:])
                    proc.stdin.write("\n")
                    proc.stdin.flush()
            proc.wait()
        finally:
            signal.alarm(0)
        self.output += "\n".join(lines) + "\n"
        if time.time() > deadline:
            self.check(False, "driver timed out")
        self.check(proc.returncode == 0, "driver exit status %d" % proc.returncode)
        return lines

    def check(self, condition, message):
        if not condition:
            self.errors.append(message)
        return condition

    def stats(self, lines):
        """STAT lines of the driver as {windows path: (attr, time, size)}."""
        result = {}
        for line in lines:
            if line.startswith("STAT "):
                attr, stamp, size, path = line[5:].split(" ", 3)
                result[path] = (int(attr[5:], 16), int(stamp[5:], 16), int(size[5:]))
        return result


class Suite:
    def __init__(self, args):
        self.args = args
        self.stub = args.stub or build_stub()
        self.driver = build_tool("driver.cpp", "driver.exe", "-mconsole")
        self.probe = build_tool("setup_probe.cpp", "setup_probe.exe", "-mwindows")
        self.session = Session(args.reuse_prefix)
        self.staging = os.path.join(BUILD, "archives")
        shutil.rmtree(self.staging, ignore_errors=True)
        os.makedirs(self.staging)
        self.sample_src = os.path.join(DATA, "sample", "src")
        self.sample_files = ["readme.txt", "docs/guide.txt", "docs/changes.txt"]
        self.stored = lha(os.path.join(self.staging, "stored.lzh"), self.sample_src,
                          self.sample_files, "z1")

    def screenshot(self, fields):
        name, l, t, r, b = fields[0], int(fields[1]), int(fields[2]), int(fields[3]), int(fields[4])
        if not self.args.shots:
            return
        os.makedirs(self.args.shots, exist_ok=True)
        l, t = max(l, 0), max(t, 0)
        crop = "%dx%d+%d+%d" % (r - l, b - t, l, t)
        subprocess.run([IMPORT, "-window", "root", "-crop", crop, "+repage",
                        os.path.join(self.args.shots, name + ".png")],
                       env=self.session.env, check=False)

    def same_as_sample(self, s, folder):
        for rel in self.sample_files:
            got = os.path.join(folder, *rel.split("/"))
            if not s.check(os.path.isfile(got), "missing %s" % got):
                continue
            s.check(sha256(got) == sha256(os.path.join(self.sample_src, rel)),
                    "content of %s differs" % got)
        s.check(tree(folder) == set(self.sample_files) | {"docs"},
                "unexpected files in %s: %s" % (folder, sorted(tree(folder))))


def sc_suggested_directory(suite, s):
    """Extract keeps the suggestion: current directory + the program's base name."""
    exe = s.make_sfx(suite.stored)
    s.drive("start %s %s\ntarget\nedit_is %s\nshot target\npress Extract\nexit 0\n"
            % (exe, s.win, q(s.winpath("pack"))))
    suite.same_as_sample(s, s.path("pack"))
    # Started again from inside that folder, the suggestion does not grow.
    s.drive("start %s %s\ntarget\nedit_is %s\npress Cancel\nexit 1\n"
            % (exe, s.winpath("pack"), q(s.winpath("pack"))))


def sc_relative_path(suite, s):
    """A relative path is taken from the current directory."""
    exe = s.make_sfx(suite.stored)
    s.drive("start %s %s\ntarget\ntype sub\npress Extract\nexit 0\n" % (exe, s.win))
    suite.same_as_sample(s, s.path("sub"))


def sc_browse_cancelled(suite, s):
    """Browse opens the folder browser; cancelling it leaves the edit box."""
    exe = s.make_sfx(suite.stored)
    s.drive("start %s %s\ntarget\ntype typed\npress Browse\n"
            "window \"Browse for Folder\" 14146 \"Target Directory:\"\nshot browse\n"
            "press Cancel\ntarget\nedit_is typed\npress Cancel\nexit 1\n" % (exe, s.win))


def sc_empty_path(suite, s):
    """Extract with an empty edit box: "Incorrect path.", the dialog stays."""
    exe = s.make_sfx(suite.stored)
    s.drive("start %s %s\ntarget\ntype \"\"\npress Extract\n"
            "expect Error \"Incorrect path.\"\nshot incorrect_path owner\npress OK\n"
            "target\nedit_is \"\"\npress Cancel\nexit 1\n" % (exe, s.win))
    s.check(tree(s.unix) == {"pack.exe", "script.txt"}, "files written: %s" % sorted(tree(s.unix)))


def cancel_first_dialog(how):
    def scenario(suite, s):
        exe = s.make_sfx(suite.stored)
        s.drive("start %s %s\ntarget\n%s\nno_box 300\nexit 1\n" % (exe, s.win, how))
        s.check(tree(s.unix) == {"pack.exe", "script.txt"},
                "files written: %s" % sorted(tree(s.unix)))
    scenario.__doc__ = "%s in the target-directory dialog: exit 1, nothing written." % how
    return scenario


def replace_question(answer, attributes):
    """The replace question for an existing readme.txt, answered with answer."""
    def scenario(suite, s):
        exe = s.make_sfx(suite.stored)
        os.makedirs(s.path("pack"))
        existing = s.path("pack", "readme.txt")
        with open(existing, "w") as f:
            f.write("old contents\n")
        target = s.winpath("pack", "readme.txt")
        text = "Do you want to replace the file\n%s?" % target
        steps = ""
        if attributes:
            steps += "setattr %s %02x\n" % (target, attributes)
            text += "\nThe R, S or H attribute is set!"
        steps += "start %s %s\ntarget\npress Extract\nexpect Warning %s\n" % (exe, s.win, q(text))
        if answer == "Yes" and attributes in (0, 1):
            steps += "shot replace%s owner\n" % ("_attributes" if attributes else "")
        steps += "press %s\n" % answer
        if answer == "Cancel":
            steps += "expect Warning \"Do you want to cancel extracting?\"\npress Yes\nexit 1\n"
        else:
            steps += "exit 0\nstat %s\n" % target
        stats = s.stats(s.drive(steps))
        old = open(existing).read() == "old contents\n"
        if answer == "Yes":
            suite.same_as_sample(s, s.path("pack"))
            attr = stats.get(target, (None,))[0]
            s.check(attr is not None and attr & 0x07 == 0,
                    "attributes after replacing: %r" % attr)
        elif answer == "No":
            s.check(old, "the kept file was changed")
            s.check(tree(s.path("pack")) == set(suite.sample_files) | {"docs"},
                    "files: %s" % sorted(tree(s.path("pack"))))
        else:
            s.check(old, "the file was changed after Cancel")
            s.check(tree(s.path("pack")) == {"readme.txt"},
                    "files after Cancel: %s" % sorted(tree(s.path("pack"))))
    scenario.__doc__ = "Replace question answered %s%s." % (
        answer, " for a file with attributes 0x%02x" % attributes if attributes else "")
    return scenario


def sc_damaged_stub(suite, s):
    """One changed byte in the stub: "The self-extracting archive is damaged."."""
    stub = bytearray(open(suite.stub, "rb").read())
    # A byte of the MS-DOS program in front of the PE header, which Windows
    # never runs, so the changed stub still starts.
    pe_header = struct.unpack_from("<I", stub, 0x3C)[0]
    assert pe_header > 0x41, "the stub has no MS-DOS program to change"
    stub[(0x40 + pe_header) // 2] ^= 0x20
    damaged = os.path.join(suite.staging, "damaged_stub.exe")
    open(damaged, "wb").write(stub)
    exe = s.make_sfx(suite.stored, stub=damaged)
    s.drive("start %s %s\ntarget\npress Extract\n"
            "expect Error \"The self-extracting archive is damaged.\"\nshot damaged owner\n"
            "press OK\nexit 1\n" % (exe, s.win))
    s.check(not os.path.exists(s.path("pack", "readme.txt")), "a file was extracted")


def big_archive(suite):
    """A small file followed by a BIG_SIZE stored entry (made once per run)."""
    archive = os.path.join(suite.staging, "big.lzh")
    if not os.path.exists(archive):
        src = os.path.join(suite.staging, "big")
        os.makedirs(src, exist_ok=True)
        with open(os.path.join(src, "first.txt"), "w") as f:
            f.write("extracted before the big file\n")
        with open(os.path.join(src, "big.bin"), "wb") as f:
            f.truncate(BIG_SIZE)
        lha(archive, src, ["first.txt", "big.bin"], "z1")
    return archive


def sc_damaged_entry(suite, s):
    """A changed data byte: "The archive is damaged.", the entry is deleted,
    and No to stopping goes on with the next entries (exit 0)."""
    data = bytearray(open(suite.stored, "rb").read())
    data[data.index(b"Vellumark sample package")] ^= 0x01
    archive = os.path.join(suite.staging, "damaged_entry.lzh")
    open(archive, "wb").write(data)
    exe = s.make_sfx(archive)
    s.drive("start %s %s\ntarget\npress Extract\nexpect Error \"The archive is damaged.\"\n"
            "press OK\nexpect Warning \"Do you want to cancel extracting?\"\npress No\nexit 0\n"
            % (exe, s.win))
    s.check(tree(s.path("pack")) == {"docs", "docs/guide.txt", "docs/changes.txt"},
            "files: %s" % sorted(tree(s.path("pack"))))


def sc_unsupported_method(suite, s):
    """-lh7- entries: "Version not supported.", Yes to stopping ends the run."""
    exe = s.make_sfx(os.path.join(DATA, "wine", "lh7_h1.lzh"))
    s.drive("start %s %s\ntarget\npress Extract\nexpect Error \"Version not supported.\"\n"
            "press OK\nexpect Warning \"Do you want to cancel extracting?\"\npress Yes\nexit 1\n"
            % (exe, s.win))
    s.check(tree(s.path("pack")) == set(), "files: %s" % sorted(tree(s.path("pack"))))


def cancel_during_extraction(how, answer):
    """how (a step) in the progress dialog while the big entry is written."""
    def scenario(suite, s):
        exe = s.make_sfx(big_archive(suite))
        shots = "shot progress\n" if answer == "Yes" else ""
        # The stub is paused while the click is posted, so that it reaches
        # the stub half-way through the big entry however fast the disk is.
        question = "expect Warning \"Do you really want to cancel?\"\n"
        # While the question is open the progress dialog shows the big entry
        # and a bar that has left 0 but not reached the end.
        # The pause starts once the big entry's file exists, so it falls
        # into that entry on a slow or busy machine too.
        big_win = q(s.winpath("pack", "big.bin"))
        s.drive("start %s %s\ntarget\npress Extract\nprogress\nwait_file %s\nsuspend\n%s%s\n"
                "resume\n%sowner\ntext_is 1006 %s\nbar_between 1 999\n%s%s"
                "press %s\nexit %d\n"
                % (exe, s.win, big_win, shots, how, question, big_win, question,
                   shots and "shot cancel_question owner\n", answer, 1 if answer == "Yes" else 0))
        s.check(open(s.path("pack", "first.txt")).read() == "extracted before the big file\n",
                "first.txt not kept")
        big = s.path("pack", "big.bin")
        if answer == "Yes":
            s.check(not os.path.exists(big), "the partial big.bin was not deleted")
        else:
            s.check(os.path.exists(big) and os.path.getsize(big) == BIG_SIZE,
                    "big.bin not complete after No")
    scenario.__doc__ = "%s in the progress dialog, answered %s." % (how, answer)
    return scenario


def setup_run(answer):
    """An archive with a setup program; answer is Yes, No, or "failure" (the
    run fails after the setup program was extracted: no question)."""
    def scenario(suite, s):
        src = os.path.join(suite.staging, "setup_" + answer)
        os.makedirs(os.path.join(src, "inst"))
        setup = "inst/Setup.exe" if answer == "Yes" else "inst/SETUP.EXE"  # any letter case
        shutil.copy(suite.probe, os.path.join(src, *setup.split("/")))
        shutil.copy(os.path.join(suite.sample_src, "readme.txt"), src)
        archive = lha(os.path.join(suite.staging, "setup_%s.lzh" % answer), src,
                      [setup, "readme.txt"], "z1")
        exe = s.make_sfx(archive)
        probe_log = s.path("probe.log")
        suite.session.env["SFX_PROBE_LOG"] = s.winpath("probe.log")
        steps = "start %s %s\ntarget\npress Extract\n" % (exe, s.win)
        if answer == "failure":
            os.makedirs(s.path("pack"))
            open(s.path("pack", "readme.txt"), "w").close()
            steps += ("expect Warning \"Do you want to replace the file*\"\npress Cancel\n"
                      "expect Warning \"Do you want to cancel extracting?\"\npress Yes\n"
                      "no_box 1000\nexit 1\nsleep 500\n")
        else:
            steps += "expect Execute \"Do you want to execute setup now?\"\n"
        if answer == "Yes":
            steps += "shot setup_question owner\npress Yes\nexit 0\nwait_file %s\n" % s.winpath("probe.log")
        elif answer == "No":
            steps += "press No\nexit 0\nsleep 1500\n"
        try:
            s.drive(steps)
        finally:
            del suite.session.env["SFX_PROBE_LOG"]
        s.check(os.path.isfile(s.path("pack", *setup.split("/"))), "%s not extracted" % setup)
        if answer == "Yes":
            lines = open(probe_log).read().splitlines() if os.path.exists(probe_log) else [""]
            s.check(lines[0] == s.winpath("pack", "inst"),
                    "setup ran in %r, expected %r" % (lines[0], s.winpath("pack", "inst")))
        else:
            s.check(not os.path.exists(probe_log), "setup ran")
    scenario.__doc__ = "The setup program, %s." % (
        "answered " + answer if answer != "failure" else "after a failed run")
    return scenario


def sc_attributes_and_times(suite, s):
    """Stored entries with DOS attributes and times, read back through Win32."""
    archive = os.path.join(DATA, "wine", "tree_lh0_h0.lzh")
    exe = s.make_sfx(archive)
    files = [e for e in lzh_entries(archive) if e["method"] != "-lhd-"]
    expected_attr = {r["name"]: int(r["attr"], 16) for r in manifest_rows("tree_lh0_h0.lzh")}
    names = {"odd/we:ird*na?me.": "odd/we_ird_na_me"}
    steps = "start %s %s\ntarget\npress Extract\nexit 0\n" % (exe, s.win)
    paths = {}
    for e in files:
        rel = names.get(e["name"], e["name"])
        paths[e["name"]] = s.winpath("pack", *rel.split("/"))
        steps += "stat %s\n" % paths[e["name"]]
    stats = s.stats(s.drive(steps))
    s.check(os.path.isdir(s.path("pack", "a", "emptydir")), "a/emptydir not created")
    for e in files:
        got = stats.get(paths[e["name"]])
        if not s.check(got is not None, "no %s" % paths[e["name"]]):
            continue
        # Wine reports the archive bit (0x20) on every file, so only the
        # read-only, hidden and system bits can be compared.
        s.check(got[0] & 0x07 == expected_attr[e["name"]] & 0x07,
                "%s: attributes 0x%02x, entry 0x%02x" % (e["name"], got[0], expected_attr[e["name"]]))
        s.check(got[1] == e["time"], "%s: time 0x%08x, entry 0x%08x" % (e["name"], got[1], e["time"]))


def sc_compressed_fixture(suite, s):
    """-lh5- entries with level-1 headers, contents compared by SHA-256."""
    exe = s.make_sfx(os.path.join(DATA, "wine", "lh5_h1.lzh"))
    s.drive("start %s %s\ntarget\npress Extract\nexit 0\n" % (exe, s.win))
    for row in manifest_rows("lh5_h1.lzh"):
        got = s.path("pack", row["name"])
        if s.check(os.path.isfile(got), "missing %s" % row["name"]):
            s.check(sha256(got) == row["content_sha256"], "content of %s differs" % row["name"])


def sc_sample_archive(suite, s):
    """The bundled -lh5- sample with level-2 headers: contents and times."""
    exe = s.make_sfx(os.path.join(DATA, "sample", "sample.lzh"))
    steps = "start %s %s\ntarget\npress Extract\nexit 0\n" % (exe, s.win)
    for rel in suite.sample_files:
        steps += "stat %s\n" % s.winpath("pack", *rel.split("/"))
    stats = s.stats(s.drive(steps))
    suite.same_as_sample(s, s.path("pack"))
    # 2024-03-14 09:26:52 as an MS-DOS date and time (the prefix runs in UTC).
    stamp = ((2024 - 1980) << 25) | (3 << 21) | (14 << 16) | (9 << 11) | (26 << 5) | (52 // 2)
    for path, (_, got, _) in stats.items():
        s.check(got == stamp, "%s: time 0x%08x, expected 0x%08x" % (path, got, stamp))


SCENARIOS = [
    ("suggested_directory", sc_suggested_directory),
    ("relative_path", sc_relative_path),
    ("empty_path", sc_empty_path),
    ("browse_cancelled", sc_browse_cancelled),
    ("cancel_button", cancel_first_dialog("press Cancel")),
    ("esc_key", cancel_first_dialog("key esc")),
    ("replace_yes", replace_question("Yes", 0)),
    ("replace_no", replace_question("No", 0)),
    ("replace_cancel", replace_question("Cancel", 0)),
    ("replace_readonly", replace_question("Yes", 0x01)),
    ("replace_hidden_system", replace_question("Yes", 0x06)),
    ("damaged_stub", sc_damaged_stub),
    ("damaged_entry", sc_damaged_entry),
    ("unsupported_method", sc_unsupported_method),
    ("cancel_extraction_yes", cancel_during_extraction("press Cancel", "Yes")),
    ("esc_extraction_no", cancel_during_extraction("key esc", "No")),
    ("setup_yes", setup_run("Yes")),
    ("setup_no", setup_run("No")),
    ("setup_after_failure", setup_run("failure")),
    ("attributes_and_times", sc_attributes_and_times),
    ("compressed_fixture", sc_compressed_fixture),
    ("sample_archive", sc_sample_archive),
]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--stub", help="use this lhasfx.exe instead of building it")
    parser.add_argument("--shots", help="save screenshots of the dialogs into this folder")
    parser.add_argument("--reuse-prefix", action="store_true",
                        help="keep a Wine prefix made by an earlier run")
    parser.add_argument("-k", dest="only", action="append", help="run only this scenario")
    args = parser.parse_args()
    if args.stub:
        args.stub = os.path.abspath(args.stub)
    if args.shots:
        args.shots = os.path.abspath(args.shots)

    started = time.time()
    passed = failed = 0
    suite = None
    try:
        suite = Suite(args)
        for name, scenario in SCENARIOS:
            if args.only and name not in args.only:
                continue
            s = Scenario(suite, name)
            try:
                scenario(suite, s)
            except Exception as error:  # a broken scenario counts as failed
                where = traceback.extract_tb(error.__traceback__)[-1]
                s.check(False, "%s: %s (line %d)" % (type(error).__name__, error, where.lineno))
            if s.errors:
                failed += 1
                log("FAIL %s: %s" % (name, scenario.__doc__))
                for e in s.errors:
                    log("    " + e)
                log("    driver output:\n      " + s.output.rstrip("\n").replace("\n", "\n      "))
            else:
                passed += 1
                log("PASS %s" % name)
    except Exception as error:
        log("set-up failed: %s" % error)
        failed += 1
    finally:
        if suite:
            suite.session.close()
    log("e2e: %.0f s" % (time.time() - started))
    log("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
