#!/usr/bin/env python3
"""End-to-end tests of lhasfx.exe and rarsfx.exe under Wine, driven as a user would.

Builds the stubs (cmake, MinGW toolchain), the driver and the setup probe,
starts one Xvfb and one private 32-bit Wine prefix, and runs each scenario:
a self-extracting file is made by appending an archive to a stub, the
driver (a Windows program, driver.cpp) starts it, answers its dialogs and
message boxes and reports the exit code, and the harness checks what landed
on disk.  Prints one PASS/FAIL line per scenario and closes with
"N passed, N failed"; exits 1 when anything failed.

  tests/wine/run_e2e.py [--stub EXE]... [--shots DIR] [--reuse-prefix] [-k NAME]

Without --stub both stubs are built and every scenario runs; with --stub
(repeatable) only the scenarios of the given stubs' formats run (a stub
marked "ROVE" at offset 28 is rarsfx, any other lhasfx).  RAR scenarios are
named rar_*.  --shots DIR saves screenshots of the dialogs (cropped PNGs)
into DIR.
"""

import argparse
import contextlib
import hashlib
import os
import pwd
import select
import shutil
import signal
import struct
import subprocess
import sys
import time
import traceback
import zlib

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
HERE = os.path.join(ROOT, "tests", "wine")
DATA = os.path.join(ROOT, "tests", "data")
BUILD = os.path.join(ROOT, "build", "wine")
BIN = os.path.join(BUILD, "bin")
PREFIX = os.path.join(BUILD, "prefix")
E2E_UNIX = os.path.join(PREFIX, "drive_c", "e2e")
E2E_WIN = "C:\\e2e"
CAPTIONS = {"lha": "Vellumark - Self-Extracting LHA Archive",
            "rar": "Vellumark - Self-Extracting RAR Archive"}
STUB_NAMES = {"lha": "lhasfx.exe", "rar": "rarsfx.exe"}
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

def build_stubs():
    """Configures and builds the Windows stubs; returns {format: path}."""
    out = os.path.join(ROOT, "build", "win32")
    if not os.path.exists(os.path.join(out, "CMakeCache.txt")):
        run(["cmake", "-S", ROOT, "-B", out,
             "-DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake"], cwd=ROOT,
            stdout=subprocess.DEVNULL)
    run(["cmake", "--build", out, "-j", str(os.cpu_count() or 2)], cwd=ROOT,
        stdout=subprocess.DEVNULL)
    return {fmt: os.path.join(out, name) for fmt, name in STUB_NAMES.items()}


def stub_format(path):
    """"rar" for a stub marked "ROVE" at file offset 28, else "lha"."""
    with open(path, "rb") as f:
        head = f.read(32)
    return "rar" if head[28:32] == b"ROVE" else "lha"


def build_tool(source, output, subsystem):
    src = os.path.join(HERE, source)
    dst = os.path.join(BIN, output)
    if os.path.exists(dst) and os.path.getmtime(dst) >= os.path.getmtime(src):
        return dst
    os.makedirs(BIN, exist_ok=True)
    run(["i686-w64-mingw32-g++", "-O2", "-Wall", "-Wextra", "-static",
         subsystem, "-o", dst, src])
    return dst


def host_mksfx():
    """The host build's mksfx (build/host), built when it is missing."""
    out = os.path.join(ROOT, "build", "host")
    tool = os.path.join(out, "tools", "mksfx")
    if not os.path.exists(tool):
        if not os.path.exists(os.path.join(out, "CMakeCache.txt")):
            run(["cmake", "-S", ROOT, "-B", out, "-DCMAKE_BUILD_TYPE=RelWithDebInfo"], stdout=subprocess.DEVNULL)
        run(["cmake", "--build", out, "--target", "mksfx", "-j", "4"], stdout=subprocess.DEVNULL)
    return tool


def windows_mksfx():
    """mksfx.exe, the tools' Windows build (build/win32-tools), built when
    it is missing or older than its sources."""
    out = os.path.join(ROOT, "build", "win32-tools")
    if not os.path.exists(os.path.join(out, "CMakeCache.txt")):
        run(["cmake", "-S", ROOT, "-B", out, "-DCMAKE_TOOLCHAIN_FILE=" + os.path.join(ROOT, "cmake", "mingw-i686-tools.cmake"),
             "-DCMAKE_BUILD_TYPE=Release"], stdout=subprocess.DEVNULL)
    run(["cmake", "--build", out, "--target", "mksfx", "-j", str(os.cpu_count() or 4)], stdout=subprocess.DEVNULL)
    return os.path.join(out, "tools", "mksfx.exe")


def host_lzhpack():
    """The host build's LHA writer lzhpack (build/host), built when missing."""
    out = os.path.join(ROOT, "build", "host")
    tool = os.path.join(out, "lzhwriter", "lzhpack")
    if not os.path.exists(tool):
        if not os.path.exists(os.path.join(out, "CMakeCache.txt")):
            run(["cmake", "-S", ROOT, "-B", out, "-DCMAKE_BUILD_TYPE=RelWithDebInfo"], stdout=subprocess.DEVNULL)
        run(["cmake", "--build", out, "--target", "lzhpack", "-j", "4"], stdout=subprocess.DEVNULL)
    return tool


# ---------------------------------------------------------------- Xvfb and Wine

class Session:
    """One Xvfb display and one Wine prefix for the whole run; arch is the
    prefix's WINEARCH (win64: a 64-bit Windows that runs the stubs under
    WoW64)."""

    def __init__(self, reuse_prefix, arch="win32"):
        self.xvfb = None
        self.env = dict(os.environ)
        display = self.start_xvfb()
        self.env.update({"DISPLAY": display, "WINEPREFIX": PREFIX,
                         "WINEARCH": arch, "WINEDEBUG": "-all", "TZ": "UTC"})
        self.env.pop("WAYLAND_DISPLAY", None)
        try:
            self.init_prefix(reuse_prefix)
        except BaseException:
            self.close()
            raise

    def start_xvfb(self):
        """Starts Xvfb on a display it picks itself; returns ":N".  Xvfb
        takes the first display whose lock it can create and writes the
        number to a pipe once it accepts clients, so that harnesses started
        at the same moment never share a display (one would lose its X
        server when the other ends)."""
        read, write = os.pipe()
        try:
            self.xvfb = subprocess.Popen(
                ["Xvfb", "-displayfd", str(write), "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, pass_fds=(write,))
            os.close(write)
            write = None
            number = b""
            deadline = time.time() + 20
            while not number.endswith(b"\n") and time.time() < deadline:
                if not select.select([read], [], [], 0.5)[0]:
                    continue
                part = os.read(read, 16)
                if not part:
                    break
                number += part
        finally:
            os.close(read)
            if write is not None:
                os.close(write)
        if not number.strip().isdigit():
            self.stop_xvfb()
            raise RuntimeError("cannot start Xvfb")
        return ":" + number.strip().decode()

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


def dos_time(year, month, day, hour, minute, second):
    """An MS-DOS date (high word) and time (low word)."""
    return (((year - 1980) << 25) | (month << 21) | (day << 16) |
            (hour << 11) | (minute << 5) | (second // 2))


RAR_MARKER = b"Rar!\x1a\x07\x00"


def rar_file_block(name, size, crc, attr=0x20, ftime=dos_time(2024, 3, 14, 9, 26, 52),
                   host=2, flags=0x8000, version=20, extra=b""):
    """The header of a stored file block (the packed data follows); extra
    bytes after the name are outside the header check, as RAR has them."""
    name = name.encode("latin-1")
    fixed = struct.pack("<BHHIIBIIBBHI", 0x74, flags, 32 + len(name) + len(extra), size, size,
                        host, crc, ftime, version, 0x30, len(name), attr)
    head_crc = zlib.crc32(fixed + name) & 0xFFFF
    return struct.pack("<H", head_crc) + fixed + name + extra


def rar_stored(archive, entries, main_flags=0):
    """Writes a RAR 2.0 archive of stored entries: (name, data) pairs, or
    (name, data, options) with options for rar_file_block (attr, ftime,
    host, flags, version, extra); data None makes a directory entry, an
    int that many zero bytes (written without holding them in memory).
    main_flags: the main header's HEAD_FLAGS (0x0008 solid)."""
    main = struct.pack("<BHH6x", 0x73, main_flags, 13)
    with open(archive, "wb") as f:
        f.write(RAR_MARKER + struct.pack("<H", zlib.crc32(main) & 0xFFFF) + main)
        for entry in entries:
            name, data = entry[0], entry[1]
            options = dict(entry[2]) if len(entry) > 2 else {}
            if data is None:
                options.setdefault("attr", 0x10)
                options.setdefault("flags", 0x80E0)
                f.write(rar_file_block(name, 0, 0, **options))
            elif isinstance(data, int):
                crc, chunk, left = 0, bytes(1 << 20), data
                while left:
                    crc = zlib.crc32(chunk[:min(left, len(chunk))], crc)
                    left -= min(left, len(chunk))
                f.write(rar_file_block(name, data, crc, **options))
                f.truncate(f.tell() + data)
                f.seek(0, os.SEEK_END)
            else:
                f.write(rar_file_block(name, len(data), zlib.crc32(data), **options) + data)
    return archive


def rar_from_dir(archive, workdir, files):
    """A stored RAR archive of files in workdir, named with backslashes."""
    entries = []
    for rel in files:
        data = open(os.path.join(workdir, *rel.split("/")), "rb").read()
        entries.append((rel.replace("/", "\\"), data))
    return rar_stored(archive, entries)


def rar_entries(path):
    """The file blocks of a RAR archive (after the marker) as dicts."""
    data = open(path, "rb").read()
    pos = data.index(RAR_MARKER) + 7
    pos += struct.unpack_from("<H", data, pos + 5)[0]
    entries = []
    while pos + 7 <= len(data):
        _, kind, flags, head_size = struct.unpack_from("<HBHH", data, pos)
        if kind != 0x74:
            add = struct.unpack_from("<I", data, pos + 7)[0] if flags & 0x8000 else 0
            pos += head_size + add
            continue
        packed, size, host, crc, ftime, version, _, name_size, attr = struct.unpack_from(
            "<IIBIIBBHI", data, pos + 7)
        name = data[pos + 32:pos + 32 + name_size].decode("latin-1")
        entries.append({"name": name.replace("\\", "/"), "flags": flags, "size": size,
                        "packed": packed, "crc": crc, "time": ftime, "attr": attr, "host": host,
                        "offset": pos + head_size, "dir": attr & 0x10 != 0 and size == 0})
        pos += head_size + packed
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
    """A work folder C:\\e2e\\NAME with the self-extractor and the script;
    fmt names the stub (lha or rar) whose dialogs the driver expects."""

    def __init__(self, suite, name, fmt="lha"):
        self.suite = suite
        self.name = name
        self.fmt = fmt
        self.stub = suite.stubs[fmt]
        self.caption = CAPTIONS[fmt]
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
        with open(self.path(exe_name), "wb") as f:
            for part in (stub or self.stub, archive):
                with open(part, "rb") as src:
                    shutil.copyfileobj(src, f, 1 << 20)
        return self.winpath(exe_name)

    def drive(self, script, timeout=90, encoding="utf-8"):
        """Runs the driver on script; returns its output lines.  encoding:
        that of the script and of the driver's output (cp1252, the prefix's
        ANSI code page, for names outside ASCII)."""
        script_path = self.path("script.txt")
        with open(script_path, "w", newline="\r\n", encoding=encoding) as f:
            f.write("caption %s\n" % q(self.caption))
            f.write(script)
        proc = subprocess.Popen(["wine", self.suite.driver, self.winpath("script.txt")],
                                env=self.suite.session.env, stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                text=True, encoding=encoding, errors="replace", bufsize=1)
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
        if args.stub:
            self.stubs = {stub_format(path): path for path in args.stub}
        else:
            self.stubs = build_stubs()
        self.driver = build_tool("driver.cpp", "driver.exe", "-mconsole")
        self.probe = build_tool("setup_probe.cpp", "setup_probe.exe", "-mwindows")
        self.session = Session(args.reuse_prefix, getattr(args, "arch", "win32"))
        self.staging = os.path.join(BUILD, "archives")
        shutil.rmtree(self.staging, ignore_errors=True)
        os.makedirs(self.staging)
        self.sample_src = os.path.join(DATA, "sample", "src")
        self.sample_files = ["readme.txt", "docs/guide.txt", "docs/changes.txt"]
        self.stored = lha(os.path.join(self.staging, "stored.lzh"), self.sample_src,
                          self.sample_files, "z1")
        self.sample_rar = os.path.join(DATA, "sample", "sample.rar")
        self.sample_rar_sums = {}
        with open(os.path.join(DATA, "sample", "sample_rar.sha256")) as f:
            for line in f:
                digest, name = line.split()
                self.sample_rar_sums[name] = digest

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


def sc_long_current_directory(suite, s):
    """Started from a directory whose suggestion would have 260 characters,
    one more than the edit box holds: the edit box shows the directory
    alone.  One character shorter, the suggestion of 259 characters is
    shown whole."""
    exe = s.make_sfx(suite.stored)
    steps = ""
    for total in (259, 260):
        # The directory in components of at most 100 characters, so long
        # that the directory, a backslash and "pack" make total characters.
        parts = ["d%d" % total]
        length = total - len("\\pack")
        while len(s.winpath(*parts)) < length:
            parts.append("x" * min(100, length - len(s.winpath(*parts)) - 1))
        start_dir = s.winpath(*parts)
        assert len(start_dir) == length, len(start_dir)
        os.makedirs(s.path(*parts))
        shown = start_dir + "\\pack" if total < 260 else start_dir
        steps += "start %s %s\ntarget\nedit_is %s\npress Cancel\nexit 1\n" % (exe, q(start_dir), q(shown))
    s.drive(steps)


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


def sc_browse_chosen(suite, s):
    """Browse, then OK on the folder the browser offers (Wine's: the
    desktop of the user's profile): the edit box holds that folder's path
    and the program's base name."""
    exe = s.make_sfx(suite.stored)
    desktop = "C:\\users\\%s\\Desktop" % pwd.getpwuid(os.getuid()).pw_name
    s.drive("start %s %s\ntarget\ntype typed\npress Browse\n"
            "window \"Browse for Folder\" 14146 \"Target Directory:\"\n"
            "press OK\ntarget\nedit_is %s\npress Cancel\nexit 1\n"
            % (exe, s.win, q(desktop + "\\pack")))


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
    stub = bytearray(open(s.stub, "rb").read())
    # A byte of the MS-DOS program in front of the PE header, which Windows
    # never runs, so the changed stub still starts.
    pe_header = struct.unpack_from("<I", stub, 0x3C)[0]
    assert pe_header > 0x41, "the stub has no MS-DOS program to change"
    stub[(0x40 + pe_header) // 2] ^= 0x20
    damaged = os.path.join(suite.staging, "damaged_%s.exe" % s.fmt)
    open(damaged, "wb").write(stub)
    exe = s.make_sfx(suite.stored if s.fmt == "lha" else suite.sample_rar, stub=damaged)
    s.drive("start %s %s\ntarget\npress Extract\n"
            "expect Error \"The self-extracting archive is damaged.\"\n%s"
            "press OK\nexit 1\n" % (exe, s.win, "shot damaged owner\n" if s.fmt == "lha" else ""))
    s.check(not os.path.exists(s.path("pack")), "something was extracted")


def sc_program_file_held(suite, s):
    """The program's own file held open by another program (as a virus
    scanner holds a fresh download): the stub starts, but cannot read its
    archive: "Cannot open the archive.", exit 1, nothing extracted."""
    exe = s.make_sfx(suite.stored if s.fmt == "lha" else suite.sample_rar)
    s.drive("hold %s\nstart %s %s\ntarget\npress Extract\nexpect Error \"Cannot open the archive.\"\n"
            "press OK\nexit 1\n" % (q(exe), exe, s.win))
    s.check(not os.path.exists(s.path("pack")), "something was extracted")


def sc_stub_alone(suite, s):
    """The stub without an archive.  lhasfx's file ends with a zero byte,
    which it takes for an empty archive: nothing to do, no message, exit 0.
    rarsfx does not find its own copy of the marker: "Cannot find the RAR
    archive.", exit 1."""
    exe = s.winpath("alone.exe")
    shutil.copy(s.stub, s.path("alone.exe"))
    if s.fmt == "lha":
        outcome = "no_box 500\nexit 0\n"
    else:
        outcome = "expect Error \"Cannot find the RAR archive.\"\npress OK\nexit 1\n"
    s.drive("start %s %s\ntarget\npress Extract\n%s" % (exe, s.win, outcome))
    s.check(tree(s.unix) == {"alone.exe", "script.txt"}, "files written: %s" % sorted(tree(s.unix)))


BIG_FIRST = b"extracted before the big file\n"


def big_archive(suite, fmt):
    """A small file followed by a BIG_SIZE stored entry (made once per run)."""
    archive = os.path.join(suite.staging, "big." + ("lzh" if fmt == "lha" else "rar"))
    if os.path.exists(archive):
        return archive
    if fmt == "rar":
        return rar_stored(archive, [("first.txt", BIG_FIRST), ("big.bin", BIG_SIZE)])
    src = os.path.join(suite.staging, "big")
    os.makedirs(src, exist_ok=True)
    with open(os.path.join(src, "first.txt"), "wb") as f:
        f.write(BIG_FIRST)
    with open(os.path.join(src, "big.bin"), "wb") as f:
        f.truncate(BIG_SIZE)
    return lha(archive, src, ["first.txt", "big.bin"], "z1")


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
        exe = s.make_sfx(big_archive(suite, s.fmt))
        suffix = "_rar" if s.fmt == "rar" else ""
        shots = "shot progress%s\n" % suffix if answer == "Yes" else ""
        # The stub is paused while the click is posted, so that it reaches
        # the stub half-way through the big entry however fast the disk is.
        question = "expect Warning \"Do you really want to cancel?\"\n"
        # While the question is open the progress dialog shows the big entry
        # and a bar that has left 0 but not reached the end.
        # The pause starts once the big entry's file exists, so it falls
        # into that entry on a slow or busy machine too.
        big_win = q(s.winpath("pack", "big.bin"))
        # For the picture the bar must have moved and the dialog been
        # painted before the pause.
        painted = "wait_bar 1\nsleep 50\n" if shots and suite.args.shots else ""
        s.drive("start %s %s\ntarget\npress Extract\nprogress\ntitle_is %s\nwait_file %s\n%ssuspend\n"
                "%s%s\nresume\n%sowner\ntext_is 1006 %s\nbar_between 1 999\n%s%s"
                "press %s\nexit %d\n"
                % (exe, s.win, q(s.caption), big_win, painted, shots, how, question, big_win, question,
                   "shot cancel_question owner\n" if shots and not suffix else "", answer,
                   1 if answer == "Yes" else 0))
        s.check(open(s.path("pack", "first.txt"), "rb").read() == BIG_FIRST, "first.txt not kept")
        big = s.path("pack", "big.bin")
        if answer == "Yes":
            s.check(not os.path.exists(big), "the partial big.bin was not deleted")
        else:
            s.check(os.path.exists(big) and os.path.getsize(big) == BIG_SIZE,
                    "big.bin not complete after No")
    scenario.__doc__ = "%s in the progress dialog, answered %s." % (how, answer)
    return scenario


EMPTY_ENTRIES = 5000


def sc_cancel_empty_entries(suite, s):
    """An archive of 5,000 empty -lh0- entries, which never flush output:
    Cancel pressed once the 100th file exists is answered within a second,
    Yes ends the run (exit 1) long before the last file."""
    archive = lzh_stored(os.path.join(suite.staging, "empty_entries.lzh"),
                         [(b"e%05d" % i, b"", 0x20) for i in range(EMPTY_ENTRIES)])
    exe = s.make_sfx(archive)
    s.drive("start %s %s\ntarget\npress Extract\nprogress\nwait_file %s\npress Cancel\ntimeout 1000\n"
            "expect Warning \"Do you really want to cancel?\"\npress Yes\ntimeout 20000\nexit 1\n"
            % (exe, s.win, q(s.winpath("pack", "e00100"))))
    made = len(tree(s.path("pack")))
    s.check(100 <= made < EMPTY_ENTRIES, "%d of %d files made" % (made, EMPTY_ENTRIES))


def setup_run(answer):
    """An archive with a setup program; answer is Yes, No, or "failure" (the
    run fails after the setup program was extracted: no question)."""
    def scenario(suite, s):
        src = os.path.join(suite.staging, "setup_%s_%s" % (s.fmt, answer))
        os.makedirs(os.path.join(src, "inst"))
        setup = "inst/Setup.exe" if answer == "Yes" else "inst/SETUP.EXE"  # any letter case
        shutil.copy(suite.probe, os.path.join(src, *setup.split("/")))
        shutil.copy(os.path.join(suite.sample_src, "readme.txt"), src)
        archive = os.path.join(suite.staging, "setup_%s.%s" % (answer, "lzh" if s.fmt == "lha" else "rar"))
        if s.fmt == "lha":
            lha(archive, src, [setup, "readme.txt"], "z1")
        else:
            rar_from_dir(archive, src, [setup, "readme.txt"])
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
            if s.fmt == "lha":
                steps += "shot setup_question owner\n"
            steps += "press Yes\nexit 0\nwait_file %s\n" % s.winpath("probe.log")
        elif answer == "No":
            # While the question is open the progress dialog shows the
            # finished run: the bar at its end.
            steps += ("owner\nbar_between 1000 1000\nexpect Execute \"Do you want to execute setup now?\"\n"
                      "press No\nexit 0\nsleep 1500\n")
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


def writer_tree(top):
    """A tree that stresses the LHA writer: empty and one-byte files, sizes
    around 8 and 32 KiB, a long run, a period at the farthest -lh5- distance,
    noise, text past a 256 KiB chunk, many small files, an empty directory.
    Returns {relative path: bytes}."""
    import random
    rng = random.Random(22)
    words = [bytes(rng.choice(b"etaoinshrdlucmfwyp") for _ in range(rng.randint(1, 9))) for _ in range(900)]
    def text(n):
        out = bytearray()
        while len(out) < n:
            out += rng.choice(words) + (b"\r\n" if rng.random() < 0.08 else b" ")
        return bytes(out[:n])
    noise = bytes(rng.getrandbits(8) for _ in range(8192))
    files = {"empty.txt": b"", "one.txt": b"1", "docs/t8191.txt": text(8191),
             "docs/t8192.txt": text(8192), "docs/t8193.txt": text(8193),
             "docs/t32768.txt": text(32768), "docs/t32769.txt": text(32769),
             "bin/run.bin": b"\0" * 200000 + b"\xff" * 70000, "bin/period.bin": noise * 9,
             "bin/noise.bin": bytes(rng.getrandbits(8) for _ in range(50000)),
             "big/text.txt": text(700000)}
    for i in range(60):
        files["many/f%02d.txt" % i] = text(i * 7)
    for rel, data in files.items():
        path = os.path.join(top, *rel.split("/"))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
    os.makedirs(os.path.join(top, "docs", "emptydir"))
    return files


def writer_archive(options):
    def scenario(suite, s):
        """A tree packed by our LHA writer, extracted by the stub: every file
        by SHA-256, the tree, and one file's time."""
        src = s.path("src")
        files = writer_tree(src)
        # 2024-03-14 09:26:52 UTC.
        stamp = 1710408412
        os.utime(os.path.join(src, "docs", "t8192.txt"), (stamp, stamp))
        archive = s.path("tree.lzh")
        run([host_lzhpack()] + options + [archive, "."], cwd=src)
        exe = s.make_sfx(archive)
        os.remove(archive)
        steps = "start %s %s\ntarget\npress Extract\nexit 0\n" % (exe, s.win)
        steps += "stat %s\n" % s.winpath("pack", "docs", "t8192.txt")
        stats = s.stats(s.drive(steps, timeout=180))
        for rel, data in files.items():
            got = s.path("pack", *rel.split("/"))
            if s.check(os.path.isfile(got), "missing %s" % rel):
                s.check(sha256(got) == hashlib.sha256(data).hexdigest(), "content of %s differs" % rel)
        s.check(os.path.isdir(s.path("pack", "docs", "emptydir")), "docs/emptydir not created")
        expected = set(files) | {"docs", "bin", "big", "many", "docs/emptydir"}
        s.check(tree(s.path("pack")) == expected, "unexpected tree: %s" % sorted(tree(s.path("pack")) ^ expected))
        got = stats.get(s.winpath("pack", "docs", "t8192.txt"))
        want = dos_time(2024, 3, 14, 9, 26, 52)
        s.check(got is not None and got[1] == want, "time of docs/t8192.txt: %s, expected 0x%08x" % (got, want))
    return scenario


def mksfx_folder(windows):
    def scenario(suite, s):
        """A folder with accented names, nested and empty directories, empty,
        read-only and compressible files, packed by mksfx DIR (the Linux
        build, or mksfx.exe under Wine, which must give the same bytes) and
        extracted by the stub: every file's bytes, time and read-only bit,
        and the tree."""
        src = s.path("src")
        files = {"Überblick.txt": "Grüße aus Köln\r\n".encode() * 400, "empty.txt": b"",
                 "données/café.txt": b"caf\xc3\xa9", "données/niño/año.bin": bytes(range(256)) * 40,
                 "données/lecture seule.txt": b"read only\r\n", "setup.exe": b"MZ"}
        dirs = ["données", "données/niño", "données/vide", "vacío"]
        for rel in dirs:
            os.makedirs(os.path.join(src, *rel.split("/")), exist_ok=True)
        for i, (rel, data) in enumerate(sorted(files.items())):
            path = os.path.join(src, *rel.split("/"))
            with open(path, "wb") as f:
                f.write(data)
            stamp = 1710408412 + 3 * i  # from 2024-03-14 09:26:52 UTC, odd seconds too
            os.utime(path, (stamp, stamp))
        os.chmod(os.path.join(src, "données", "lecture seule.txt"), 0o444)
        linux = s.path("linux.exe")
        r = subprocess.run([host_mksfx(), s.stub, src, linux], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                           text=True, env=dict(os.environ, TZ="UTC"), timeout=120)
        s.output += r.stdout
        if not s.check(r.returncode == 0, "mksfx exit status %d" % r.returncode):
            return
        if windows:
            unix = lambda p: "Z:" + p.replace("/", "\\")
            r = subprocess.run(["wine", windows_mksfx(), unix(s.stub), unix(src), s.winpath("pack.exe")],
                               env=suite.session.env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                               errors="replace", timeout=120)
            s.output += r.stdout
            if not s.check(r.returncode == 0, "mksfx.exe exit status %d" % r.returncode):
                return
            with open(linux, "rb") as a, open(s.path("pack.exe"), "rb") as b:
                s.check(a.read() == b.read(), "mksfx.exe and mksfx wrote different programs")
        else:
            os.rename(linux, s.path("pack.exe"))
        os.chmod(os.path.join(src, "données", "lecture seule.txt"), 0o644)
        shutil.rmtree(src)
        exe = s.winpath("pack.exe")
        steps = "start %s %s\ntarget\ntype %s\npress Extract\nanswer no\nexit 0\n" % (exe, s.win, q(s.winpath("out")))
        for rel in sorted(files):
            steps += "stat %s\n" % q(s.winpath("out", *rel.split("/")))
        stats = s.stats(s.drive(steps, encoding="cp1252"))
        for i, (rel, data) in enumerate(sorted(files.items())):
            got = s.path("out", *rel.split("/"))
            if not s.check(os.path.isfile(got), "missing %s" % rel):
                continue
            with open(got, "rb") as f:
                s.check(f.read() == data, "content of %s differs" % rel)
            st = stats.get(s.winpath("out", *rel.split("/")))
            if not s.check(st is not None, "no stat of %s" % rel):
                continue
            t = time.gmtime(1710408412 + 3 * i)
            want = dos_time(t.tm_year, t.tm_mon, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec)
            s.check(st[1] == want, "%s: time 0x%08x, expected 0x%08x" % (rel, st[1], want))
            s.check(st[0] & 1 == (1 if "seule" in rel else 0), "%s: attributes 0x%02x" % (rel, st[0]))
        expected = set(r.replace("/", os.sep) for r in list(files) + dirs)
        s.check(tree(s.path("out")) == expected, "unexpected tree: %s" % sorted(tree(s.path("out")) ^ expected))
        for base, _, names in os.walk(s.path("out")):
            for n in names:
                os.chmod(os.path.join(base, n), 0o644)
    return scenario


# ---------------------------------------------------------------- RAR scenarios

def check_rar_files(s, archive, stats):
    """Every entry of archive is in the folder pack, a file with its size and
    CRC-32, and (through the driver's STAT lines) its size and last-write
    time."""
    for e in rar_entries(archive):
        path = s.path("pack", *e["name"].split("/"))
        if e["dir"]:
            s.check(os.path.isdir(path), "directory %s missing" % e["name"])
            continue
        if not s.check(os.path.isfile(path), "missing %s" % e["name"]):
            continue
        data = open(path, "rb").read()
        s.check(len(data) == e["size"] and zlib.crc32(data) == e["crc"],
                "%s: %d bytes, CRC-32 %08x; the entry has %d, %08x"
                % (e["name"], len(data), zlib.crc32(data), e["size"], e["crc"]))
        got = stats.get(s.winpath("pack", *e["name"].split("/")))
        if s.check(got is not None, "no STAT of %s" % e["name"]):
            s.check(got[1] == e["time"] and got[2] == e["size"],
                    "%s: time 0x%08x size %d, entry 0x%08x %d"
                    % (e["name"], got[1], got[2], e["time"], e["size"]))


def stat_steps(s, archive):
    return "".join("stat %s\n" % s.winpath("pack", *e["name"].split("/"))
                   for e in rar_entries(archive))


def sc_rar_sample_archive(suite, s):
    """The RAR 2.03 sample (stored): caption and suggestion of the first
    dialog, contents by SHA-256, sizes and times read back through Win32."""
    exe = s.make_sfx(suite.sample_rar)
    steps = ("start %s %s\ntarget\ntitle_is %s\nedit_is %s\nshot target_rar\npress Extract\nexit 0\n"
             % (exe, s.win, q(s.caption), q(s.winpath("pack"))))
    stats = s.stats(s.drive(steps + stat_steps(s, suite.sample_rar)))
    check_rar_files(s, suite.sample_rar, stats)
    for name, digest in suite.sample_rar_sums.items():
        got = s.path("pack", name)
        s.check(os.path.isfile(got) and sha256(got) == digest, "content of %s differs" % name)
    s.check(tree(s.path("pack")) == set(suite.sample_rar_sums),
            "files: %s" % sorted(tree(s.path("pack"))))


# Entries of the attribute archive: name, attributes, time, further header
# options; a None attribute value below marks a directory entry.
RAR_ATTRIBUTE_CASES = [
    ("plain.txt", 0x20, dos_time(1980, 1, 1, 0, 0, 0), {}),
    ("readonly.txt", 0x21, dos_time(1999, 12, 31, 23, 59, 58), {}),
    ("hidden.txt", 0x22, dos_time(2024, 2, 29, 12, 34, 56), {"host": 0}),
    ("system.bin", 0x04, dos_time(2010, 7, 4, 1, 2, 4), {}),
    ("all.txt", 0x27, dos_time(2001, 9, 9, 1, 46, 40), {}),
    # Bytes after the name are skipped before the data.
    ("sub\\extra.txt", 0x20, dos_time(2005, 5, 5, 5, 5, 6), {"extra": b"\x01\x02\x03\x04\x05"}),
    # Stored data is copied whatever version the entry asks for.
    ("sub\\deep\\v15.txt", 0x21, dos_time(1995, 6, 15, 18, 30, 0), {"version": 15}),
    ("hiddendir", 0x12, dos_time(2000, 1, 1, 0, 0, 0), {"dir": True}),
]


def sc_rar_attributes_and_times(suite, s):
    """Stored entries with DOS attributes, times, extra header bytes, an old
    version number and a hidden directory, read back through Win32."""
    entries = []
    for name, attr, ftime, options in RAR_ATTRIBUTE_CASES:
        options = dict(options, attr=attr, ftime=ftime)
        data = None if options.pop("dir", False) else ("%s\r\n" % name).encode() * 7
        entries.append((name, data, options))
    archive = rar_stored(os.path.join(suite.staging, "attributes.rar"), entries)
    exe = s.make_sfx(archive)
    stats = s.stats(s.drive("start %s %s\ntarget\npress Extract\nexit 0\n%s"
                            % (exe, s.win, stat_steps(s, archive))))
    check_rar_files(s, archive, stats)
    for name, attr, ftime, options in RAR_ATTRIBUTE_CASES:
        got = stats.get(s.winpath("pack", *name.split("\\")))
        if not s.check(got is not None, "no %s" % name):
            continue
        # Wine reports the archive bit (0x20) on every file, so only the
        # read-only, hidden, system and directory bits can be compared.
        s.check(got[0] & 0x17 == attr & 0x17, "%s: attributes 0x%02x, entry 0x%02x" % (name, got[0], attr))
        # A directory gets its attributes but keeps the time of its making.
        if not options.get("dir"):
            s.check(got[1] == ftime, "%s: time 0x%08x, entry 0x%08x" % (name, got[1], ftime))


def sc_rar_directories(suite, s):
    """RAR 2.03 directory entries and backslash names (DIRS0.RAR): the tree,
    an empty directory, the files' contents."""
    archive = os.path.join(DATA, "rar", "dosrar203", "DIRS0.RAR")
    exe = s.make_sfx(archive)
    stats = s.stats(s.drive("start %s %s\ntarget\npress Extract\nexit 0\n%s"
                            % (exe, s.win, stat_steps(s, archive))))
    check_rar_files(s, archive, stats)
    s.check(tree(s.path("pack")) == {e["name"] for e in rar_entries(archive)},
            "files: %s" % sorted(tree(s.path("pack"))))


def sc_rar_encrypted(suite, s):
    """Encrypted stored entries (PSW0.RAR): "The file is encrypted." and the
    question after each; No goes on, Yes ends the run; nothing is left."""
    exe = s.make_sfx(os.path.join(DATA, "rar", "dosrar203", "PSW0.RAR"))
    failed = "expect Error \"The file is encrypted.\"\npress OK\nexpect Warning \"Do you want to cancel extracting?\"\n"
    s.drive("start %s %s\ntarget\npress Extract\n%spress No\n%spress Yes\nexit 1\n"
            % (exe, s.win, failed, failed))
    s.check(tree(s.path("pack")) == set(), "files: %s" % sorted(tree(s.path("pack"))))


def sc_rar_damaged_entry(suite, s):
    """A changed data byte of a stored entry: its CRC-32 fails, "The archive
    is damaged.", the file is deleted, No goes on with the rest (exit 0)."""
    data = bytearray(open(suite.sample_rar, "rb").read())
    text = [e for e in rar_entries(suite.sample_rar) if e["name"] == "TEXT.TXT"][0]
    data[text["offset"] + 100] ^= 0x01
    archive = os.path.join(suite.staging, "damaged_entry.rar")
    open(archive, "wb").write(data)
    exe = s.make_sfx(archive)
    s.drive("start %s %s\ntarget\npress Extract\nexpect Error \"The archive is damaged.\"\n"
            "press OK\nexpect Warning \"Do you want to cancel extracting?\"\npress No\nexit 0\n"
            % (exe, s.win))
    s.check(tree(s.path("pack")) == set(suite.sample_rar_sums) - {"TEXT.TXT"},
            "files: %s" % sorted(tree(s.path("pack"))))


RAR203_INPUTS = os.path.join(DATA, "rar", "dosrar203", "src")
RAR15_INPUTS = os.path.join(DATA, "rar", "dosrar15", "inputs")


def rar_compressed(archive, inputs):
    """A scenario for archive (a path below tests/data/rar), whose entries
    were packed from the files of the folder inputs under the same names."""
    def scenario(suite, s):
        path = os.path.join(DATA, "rar", *archive.split("/"))
        exe = s.make_sfx(path)
        stats = s.stats(s.drive("start %s %s\ntarget\npress Extract\nexit 0\n%s"
                                % (exe, s.win, stat_steps(s, path))))
        check_rar_files(s, path, stats)
        entries = rar_entries(path)
        for e in entries:
            got = s.path("pack", *e["name"].split("/"))
            if not e["dir"] and os.path.isfile(got):
                s.check(sha256(got) == sha256(os.path.join(inputs, *e["name"].split("/"))),
                        "%s differs from the archiver's input" % e["name"])
        s.check(tree(s.path("pack")) == {e["name"] for e in entries},
                "files: %s" % sorted(tree(s.path("pack"))))
    scenario.__doc__ = ("%s: every file by SHA-256 against the archiver's input, sizes "
                        "and times read back through Win32, the directories." % archive)
    return scenario


def sc_rar_damaged_solid(suite, s):
    """A changed packed byte of TEXT.TXT, the fourth of the five entries of a
    solid archive (SOLID3.RAR): one "The archive is damaged." and the end of
    the run without the question (exit 1); the entries before it stay,
    TEXT.TXT is deleted, TINY.TXT is not extracted."""
    source = os.path.join(DATA, "rar", "dosrar203", "SOLID3.RAR")
    entries = rar_entries(source)
    names = [e["name"] for e in entries]
    damaged = names.index("TEXT.TXT")
    assert 0 < damaged < len(entries) - 1, "TEXT.TXT is no longer a middle entry"
    data = bytearray(open(source, "rb").read())
    data[entries[damaged]["offset"] + entries[damaged]["packed"] // 2] ^= 0x01
    archive = os.path.join(suite.staging, "damaged_solid.rar")
    open(archive, "wb").write(data)
    exe = s.make_sfx(archive)
    # The exit step fails at once on any further message box.
    s.drive("start %s %s\ntarget\npress Extract\nexpect Error \"The archive is damaged.\"\n"
            "press OK\nexit 1\n" % (exe, s.win))
    kept = names[:damaged]
    s.check(tree(s.path("pack")) == set(kept), "files: %s" % sorted(tree(s.path("pack"))))
    for name in kept:
        got = s.path("pack", name)
        if os.path.isfile(got):
            s.check(sha256(got) == sha256(os.path.join(RAR203_INPUTS, name)),
                    "%s differs from the archiver's input" % name)


SOLID_KEPT = [("solid3", "dosrar203/SOLID3.RAR", RAR203_INPUTS),
              ("tree15", "dosrar15/rar150_tree_m5_solid_r.rar", os.path.join(RAR15_INPUTS, "TREE")),
              ("walksmmf", "dosrar203/WALKSMMF.RAR", RAR203_INPUTS)]


def sc_rar_solid_kept(suite, s):
    """Solid archives of RAR 2.0, RAR 1.5 and RAR 2.0 with audio blocks over
    files that exist: the replace questions answered No, Yes, No, ... keep
    every other file as it was and replace the rest with the archiver's
    inputs (by SHA-256), without any other message (exit 0)."""
    for exe_name, archive, inputs in SOLID_KEPT:
        path = os.path.join(DATA, "rar", *archive.split("/"))
        files = [e["name"] for e in rar_entries(path) if not e["dir"]]
        for name in files:
            target = s.path(exe_name, *name.split("/"))
            os.makedirs(os.path.dirname(target), exist_ok=True)
            open(target, "wb").write(b"old\r\n")
        exe = s.make_sfx(path, exe_name + ".exe")
        answers = ",".join("no" if i % 2 == 0 else "yes" for i in range(len(files)))
        lines = s.drive("start %s %s\ntarget\npress Extract\nanswer %s\n" % (exe, s.win, answers))
        boxes = [l for l in lines if l.startswith("BOX ")]
        s.check(len(boxes) == len(files) and all("|Do you want to replace the file" in b for b in boxes),
                "%s: boxes %s" % (archive, boxes))
        s.check("EXIT 0" in lines, "%s: no EXIT 0" % archive)
        for i, name in enumerate(files):
            got = open(s.path(exe_name, *name.split("/")), "rb").read()
            want = b"old\r\n" if i % 2 == 0 else open(os.path.join(inputs, *name.split("/")), "rb").read()
            s.check(got == want, "%s: %s %s" % (archive, name, "changed" if i % 2 == 0 else "differs from the input"))


def preflight_cases(cases):
    """A scenario running tools/preflight.py's check on programs made of
    the scenario's stub and archives: (name, archive or a function of the
    suite giving one, differences expected, report lines expected)."""
    def scenario(suite, s):
        sys.path.insert(0, os.path.join(ROOT, "tools"))
        import preflight
        mksfx = host_mksfx()
        for name, archive, wanted, lines in cases:
            if callable(archive):
                archive = archive(suite)
            exe = s.path(name + ".exe")
            s.make_sfx(archive, name + ".exe")
            count, report = preflight.check(suite.session, suite.driver, exe, s.path(name), s.winpath(name),
                                            ["no"], mksfx, timeout=120)
            s.output += "\n".join(report) + "\n"
            s.check(count == wanted, "%s: %d differences, expected %d" % (name, count, wanted))
            for line in lines:
                s.check(line in report, "%s: no report line %r" % (name, line))
    scenario.__doc__ = "Preflight: " + "; ".join("%s %d differences" % (c[0], c[2]) for c in cases) + "."
    return scenario


def damaged_compressed(suite):
    """The -lh5- sample with one changed packed byte in readme.txt, its
    first entry (level 2: the data follows the header's size): damage that
    shows only in decoding, which mksfx lets through."""
    archive = os.path.join(suite.staging, "preflight_damaged.lzh")
    data = bytearray(open(os.path.join(DATA, "sample", "sample.lzh"), "rb").read())
    data[struct.unpack_from("<H", data, 0)[0] + 128] ^= 0x01
    open(archive, "wb").write(data)
    return archive


def control_methods(suite):
    """A stored entry, then one whose method holds a tab, a newline and an
    escape byte."""
    return lzh_stored_methods(os.path.join(suite.staging, "preflight_methods.lzh"),
                              [(b"a.txt", b"-lh0-"), (b"b.txt", b"-\t\n\x1b-")])


def oem_and_ansi_names(suite):
    """0xFF inside a name kept as ANSI (HOST_OS 2), and OEM 0xE4, which the
    system's conversion turns into the best-fit 'S' (HOST_OS 0)."""
    return rar_stored(os.path.join(suite.staging, "preflight_names.rar"),
                      [("a\xffb.txt", b"ansi\r\n"), ("x\xe4y.txt", b"oem\r\n", {"host": 0})])


def solid_with_a_refused_entry(suite):
    """A solid archive whose second entry is encrypted: the stub ends the
    run there, so the third is never reached."""
    return rar_stored(os.path.join(suite.staging, "preflight_solid.rar"),
                      [("a.txt", b"a\r\n"), ("b.txt", b"b\r\n", {"flags": 0x8004}), ("c.txt", b"c\r\n")],
                      main_flags=0x0008)


PREFLIGHT_LHA = [
    # Directories, attributes, times and a sanitised name, all as listed.
    ("tree", os.path.join(DATA, "wine", "tree_lh0_h0.lzh"), 0,
     ["preflight: tree.exe: exit code 0; 6 files and 3 directories as listed; 0 differences"]),
    ("methods", control_methods, 2,
     ["  ERROR    Error: Version not supported.  (OK)",
      '  DIFFERS  b.txt is not extracted: the stub does not extract -\\x09\\x0a\\x1b- and shows '
      '"Version not supported."',
      "preflight: methods.exe: exit code 0; 1 files and 0 directories as listed; 2 differences"]),
    ("damaged", damaged_compressed, 2,
     ["  ERROR    Error: The archive is damaged.  (OK)",
      "  box      Warning: Do you want to cancel extracting?  (No)",
      "  DIFFERS  readme.txt is missing",
      "preflight: damaged.exe: exit code 0; 2 files and 0 directories as listed; 2 differences"]),
]
PREFLIGHT_RAR = [
    ("dirs", os.path.join(DATA, "rar", "dosrar203", "DIRS0.RAR"), 0,
     ["preflight: dirs.exe: exit code 0; 3 files and 4 directories as listed; 0 differences"]),
    ("names", oem_and_ansi_names, 0,
     ["preflight: names.exe: exit code 0; 2 files and 0 directories as listed; 0 differences"]),
    ("solid", solid_with_a_refused_entry, 4,
     ["  ERROR    Error: The file is encrypted.  (OK)",
      "  DIFFERS  c.txt is not extracted: not reached: the stub's run ends at the refused entry b.txt (in a solid "
      "archive every entry builds on the one before)",
      "preflight: solid.exe: exit code 1; 1 files and 0 directories as listed; 4 differences"]),
]


# ---------------------------------------------------------------- hostile names and disk faults

def crc16(data):
    crc = 0
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return crc


def lzh_stored(archive, entries):
    """Writes an LHA archive of level-0 headers: (name bytes, data, attr)
    triples; data None makes an -lhd- directory entry."""
    with open(archive, "wb") as f:
        for name, data, attr in entries:
            method = b"-lhd-" if data is None else b"-lh0-"
            data = data or b""
            body = (method + struct.pack("<IIIBBB", len(data), len(data), dos_time(2024, 3, 14, 9, 26, 52),
                                         attr, 0, len(name)) + name + struct.pack("<H", crc16(data)))
            f.write(bytes([len(body), sum(body) & 0xFF]) + body + data)
        f.write(b"\0")
    return archive


def lzh_stored_methods(archive, entries):
    """Writes an LHA archive of level-0 headers for one-byte entries:
    (name bytes, the five method bytes) pairs, each stored as given."""
    with open(archive, "wb") as f:
        for name, method in entries:
            body = (method + struct.pack("<IIIBBB", 1, 1, dos_time(2024, 3, 14, 9, 26, 52), 0x20, 0, len(name)) +
                    name + struct.pack("<H", crc16(b"x")))
            f.write(bytes([len(body), sum(body) & 0xFF]) + body + b"x")
        f.write(b"\0")
    return archive


def hostile_archive(suite, s, entries):
    """An archive of s's format: (name bytes, data or None, attr) entries,
    LHA level 0 or RAR 2.0 stored with HOST_OS 2 (names taken as ANSI)."""
    path = os.path.join(suite.staging, "%s.%s" % (s.name, "lzh" if s.fmt == "lha" else "rar"))
    if s.fmt == "lha":
        return lzh_stored(path, entries)
    return rar_stored(path, [(name.decode("latin-1"), data, {"attr": attr | (0x10 if data is None else 0)})
                             for name, data, attr in entries])


def sc_double_byte_names(suite, s):
    """Code page 932 (LANG=ja_JP.UTF-8): a directory entry named ".." and a
    lone lead byte lands inside the target as ".._" and its attributes stay
    off the target's parent; NUL and COM1 followed by a lone lead byte are
    written as the files NUL_ and COM1_, without a question."""
    archive = hostile_archive(suite, s, [(b"..\x81", None, 0x07), (b"NUL\x81", b"nul\r\n", 0x20),
                                         (b"COM1\x81", b"com1\r\n", 0x20)])
    exe = s.make_sfx(archive)
    env = suite.session.env
    saved = {k: env.get(k) for k in ("LANG", "LC_ALL")}
    env.update(LANG="ja_JP.UTF-8", LC_ALL="ja_JP.UTF-8")
    try:
        stats = s.stats(s.drive("stat %s\nstart %s %s\ntarget\npress Extract\nno_box 500\nexit 0\nstat %s\n"
                                % (s.win, exe, s.win, s.win)))
    finally:
        for k, v in saved.items():
            if v is None:
                env.pop(k, None)
            else:
                env[k] = v
    s.check(tree(s.path("pack")) == {".._", "NUL_", "COM1_"}, "files: %s" % sorted(tree(s.path("pack"))))
    if os.path.isfile(s.path("pack", "NUL_")):
        s.check(open(s.path("pack", "NUL_"), "rb").read() == b"nul\r\n", "NUL_ holds other data")
    lines = [l for l in s.output.splitlines() if l.startswith("STAT ")]
    s.check(len(lines) == 2 and lines[0].split()[1] == lines[1].split()[1],
            "attributes of the target's parent changed: %s" % lines)


SJIS_FILES = (["archive/01_simple/" + f for f in ("01_test.txt", "02_test.txt", "03_test.txt", "11_data.bin",
                                                   "12_data.bin", "13_data.bin", "14_data.bin", "15_data.bin",
                                                   "16_data.bin")]
              + ["archive/02_complex/21_data.bin", "archive/02_complex/22_data.bin"]
              + ["archive/04_multibyte/%s/%s" % (d, f) for d in ("0\u30bd", "\u30bd", "\u30bd0")
                 for f in ("0\u30bd.txt", "\u30bd.txt", "\u30bd0.txt")])


def sc_sjis_names(suite, s):
    """Code page 932 (LANG=ja_JP.UTF-8): a plain Shift-JIS name lands as
    \u65e5\u672c.txt (the code page took); names holding the character
    0x83 0x5C (\u30bd, its second byte a backslash) land whole: in LHA the
    real archives of two Japanese archivers, every file with its content,
    in RAR stored names from MS-DOS and Win32."""
    nihon = [(b"\x93\xfa\x96\x7b.txt", b"nihon\r\n")]
    if s.fmt == "lha":
        real = os.path.join(DATA, "lha", "public", "python-lhafile")
        plain = lzh_stored(os.path.join(suite.staging, "nihon.lzh"), [e + (0x20,) for e in nihon])
        runs = [("unix", os.path.join(real, "archive_lhaunix_lh5.lzh"), set(SJIS_FILES), b" "),
                ("lhaca", os.path.join(real, "archive_lhaca.lzh"), set(SJIS_FILES), b" ")]
    else:
        def rar(name, entries):
            return rar_stored(os.path.join(suite.staging, name + ".rar"),
                              [(n.decode("latin-1"), d, {"host": h}) for n, d, h in entries])
        plain = rar("nihon", [e + (0,) for e in nihon])
        names = [(b"0\x83\\\\\x83\\.txt", b" ", 0), (b"\x83\\0\\0\x83\\.txt", b" ", 2)]
        runs = [("names", rar("sjis", names), {"0\u30bd/\u30bd.txt", "\u30bd0/0\u30bd.txt"}, b" ")]
    runs.insert(0, ("nihon", plain, {"\u65e5\u672c.txt"}, b"nihon\r\n"))
    env = suite.session.env
    saved = {k: env.get(k) for k in ("LANG", "LC_ALL")}
    env.update(LANG="ja_JP.UTF-8", LC_ALL="ja_JP.UTF-8")
    try:
        for name, archive, expected, content in runs:
            exe = s.make_sfx(archive, name + ".exe")
            s.drive("start %s %s\ntarget\npress Extract\nno_box 300\nexit 0\n" % (exe, s.win))
            got = {p for p in tree(s.path(name)) if os.path.isfile(s.path(name, p))}
            s.check(got == expected, "%s: files %s" % (name, sorted(got ^ expected)))
            sample = sorted(expected)[-1]
            if os.path.isfile(s.path(name, sample)):
                s.check(open(s.path(name, sample), "rb").read() == content, "%s: %s differs" % (name, sample))
    finally:
        for k, v in saved.items():
            if v is None:
                env.pop(k, None)
            else:
                env[k] = v


def sc_device_names(suite, s):
    """Device names the system knows besides CON, PRN, AUX and NUL
    (CONIN$, CONOUT$, CLOCK$, COM and LPT with the digit 0 or a superscript
    digit, in LHA converted from the OEM byte 0xFD) are written as files
    prefixed '_'."""
    if s.fmt == "lha":
        names = [b"CONIN$", b"conout$.txt", b"Clock$", b"COM\xfd", b"lpt1.log", b"com0", b"LPT0.txt"]
        expected = {"_CONIN$", "_conout$.txt", "_Clock$", "_COM\u00b2", "_lpt1.log", "_com0", "_LPT0.txt"}
    else:
        names = [b"CONIN$", b"conout$.txt", b"Clock$", b"LPT\xb9", b"com1.log", b"COM0.log", b"lpt0"]
        expected = {"_CONIN$", "_conout$.txt", "_Clock$", "_LPT\u00b9", "_com1.log", "_COM0.log", "_lpt0"}
    exe = s.make_sfx(hostile_archive(suite, s, [(n, b"x\r\n", 0x20) for n in names]))
    s.drive("start %s %s\ntarget\npress Extract\nno_box 500\nexit 0\n" % (exe, s.win))
    s.check(tree(s.path("pack")) == expected, "files: %s" % sorted(tree(s.path("pack"))))


def sc_kept_setup_not_offered(suite, s):
    """A SETUP.EXE in the target before the run, kept by the answer No to
    the replace question, is not offered (nor started): it is not the
    archive's."""
    os.makedirs(s.path("pack"))
    shutil.copy(suite.probe, s.path("pack", "SETUP.EXE"))
    exe = s.make_sfx(hostile_archive(suite, s, [(b"SETUP.EXE", b"the archive's\r\n", 0x20)]))
    suite.session.env["SFX_PROBE_LOG"] = s.winpath("probe.log")
    try:
        s.drive("start %s %s\ntarget\npress Extract\nexpect Warning \"Do you want to replace the file*\"\n"
                "press No\nno_box 1000\nexit 0\nsleep 500\n" % (exe, s.win))
    finally:
        del suite.session.env["SFX_PROBE_LOG"]
    s.check(not os.path.exists(s.path("probe.log")), "the planted SETUP.EXE ran")


def sc_long_path(suite, s):
    """An entry whose path would be 260 characters or more: "Cannot create
    the directory." before anything is made; the next entry is extracted."""
    long_name = b"d" * 120 + b"\\" + b"f" * 120
    exe = s.make_sfx(hostile_archive(suite, s, [(long_name, b"long\r\n", 0x20), (b"short.txt", b"short\r\n", 0x20)]))
    s.drive("start %s %s\ntarget\npress Extract\nexpect Error \"Cannot create the directory.\"\npress OK\n"
            "expect Warning \"Do you want to cancel extracting?\"\npress No\nexit 0\n" % (exe, s.win))
    s.check(tree(s.path("pack")) == {"short.txt"}, "files: %s" % sorted(tree(s.path("pack"))))


def sc_hostile_names(suite, s):
    """Names that try to leave the target (.., drive letters, UNC and
    device-namespace prefixes, mixed separators, trailing dots and spaces):
    every file lands inside the target, and the canary folder beside it
    and everything else in the scenario's folder stay as they were."""
    names = [b"..\\..\\evil1", b"C:\\evil2", b"C:evil3", b"\\\\server\\share\\evil4", b"\\\\?\\C:\\evil5",
             b"\\\\.\\NUL", b"a/..\\../\\evil6", b"dir. . \\evil7. ", b". .\\evil8", b"..\\canary\\keep.txt"]
    os.makedirs(s.path("canary"))
    with open(s.path("canary", "keep.txt"), "wb") as f:
        f.write(b"canary\r\n")
    exe = s.make_sfx(hostile_archive(suite, s, [(n, b"evil\r\n", 0x20) for n in names]))
    before = {p: open(s.path(p), "rb").read() if os.path.isfile(s.path(p)) else None for p in tree(s.unix)}
    s.drive("start %s %s\ntarget\npress Extract\nno_box 500\nexit 0\n" % (exe, s.win))
    after = {p: open(s.path(p), "rb").read() if os.path.isfile(s.path(p)) else None
             for p in tree(s.unix) if p != "pack" and not p.startswith("pack" + os.sep)}
    after.pop("script.txt", None)
    before.pop("script.txt", None)
    s.check(before == after, "outside the target: %s became %s" % (sorted(before), sorted(after)))
    inside = [p for p in tree(s.path("pack")) if os.path.isfile(s.path("pack", p))]
    s.check(len(inside) == len(names), "%d files inside the target: %s" % (len(inside), sorted(inside)))


def sc_existing_directory_attributes(suite, s):
    """A directory entry naming a folder that was in the target before
    leaves that folder's attributes alone; a folder the entry makes gets
    them."""
    os.makedirs(s.path("pack", "mine"))
    exe = s.make_sfx(hostile_archive(suite, s, [(b"mine", None, 0x07), (b"new", None, 0x06)]))
    stats = s.stats(s.drive("start %s %s\ntarget\npress Extract\nno_box 500\nexit 0\nstat %s\nstat %s\n"
                            % (exe, s.win, s.winpath("pack", "mine"), s.winpath("pack", "new"))))
    mine = stats.get(s.winpath("pack", "mine"), (None,))[0]
    new = stats.get(s.winpath("pack", "new"), (None,))[0]
    s.check(mine is not None and mine & 0x07 == 0, "the existing folder has attributes %r" % mine)
    s.check(new is not None and new & 0x06 == 0x06, "the new folder has attributes %r" % new)


def sc_file_in_the_way(suite, s):
    """A file where a directory must go: "Cannot create the directory." for
    the entry below it, the file stays, the other entry is extracted."""
    os.makedirs(s.path("pack"))
    with open(s.path("pack", "sub"), "wb") as f:
        f.write(b"in the way\r\n")
    exe = s.make_sfx(hostile_archive(suite, s, [(b"sub\\x.txt", b"x\r\n", 0x20), (b"y.txt", b"y\r\n", 0x20)]))
    s.drive("start %s %s\ntarget\npress Extract\nexpect Error \"Cannot create the directory.\"\npress OK\n"
            "expect Warning \"Do you want to cancel extracting?\"\npress No\nexit 0\n" % (exe, s.win))
    s.check(open(s.path("pack", "sub"), "rb").read() == b"in the way\r\n", "the file in the way changed")
    s.check(tree(s.path("pack")) == {"sub", "y.txt"}, "files: %s" % sorted(tree(s.path("pack"))))


class Skipped(Exception):
    """A scenario that cannot run here (reported, counted neither way)."""


@contextlib.contextmanager
def mounted_tmpfs(target, options):
    """Makes the folder target and mounts a tmpfs with these options there
    for the with-block; a scenario that needs it is Skipped unless it runs
    as root where tmpfs can be mounted."""
    if os.geteuid() != 0:
        raise Skipped("mounting a file system needs root")
    os.makedirs(target)
    if subprocess.run(["mount", "-t", "tmpfs", "-o", options, "tmpfs", target],
                      stderr=subprocess.DEVNULL).returncode != 0:
        raise Skipped("tmpfs cannot be mounted here")
    try:
        yield
    finally:
        subprocess.run(["umount", "-l", target])


def sc_read_only_target(suite, s):
    """The target on a read-only file system (a tmpfs mounted read-only, as
    root; Wine as root writes anywhere else): the file cannot be created
    (the question alone), its directory cannot be made ("Cannot create the
    directory."), nothing is written."""
    target = s.path("pack")
    with mounted_tmpfs(target, "size=64k,ro"):
        exe = s.make_sfx(hostile_archive(suite, s, [(b"a.txt", b"a\r\n", 0x20), (b"sub\\b.txt", b"b\r\n", 0x20)]))
        s.drive("start %s %s\ntarget\npress Extract\nexpect Warning \"Do you want to cancel extracting?\"\npress No\n"
                "expect Error \"Cannot create the directory.\"\npress OK\n"
                "expect Warning \"Do you want to cancel extracting?\"\npress No\nexit 0\n" % (exe, s.win))
        s.check(tree(target) == set(), "files: %s" % sorted(tree(target)))


def sc_full_disk(suite, s):
    """The target on a 256 KiB file system (a tmpfs mounted there): the
    free-space question first (Yes), then "Cannot write the file." for the
    1 MiB entry, whose partial file is deleted, and No goes on."""
    target = s.path("pack")
    with mounted_tmpfs(target, "size=256k"):
        exe = s.make_sfx(hostile_archive(suite, s, [(b"a.txt", b"first\r\n", 0x20), (b"big.bin", bytes(1 << 20), 0x20),
                                                    (b"c.txt", b"last\r\n", 0x20)]))
        s.drive("start %s %s\ntarget\npress Extract\n"
                "expect Warning \"There is not enough space on the data carrier.\\nDo you want extract the archive anyway?\"\n"
                "press Yes\nexpect Error \"Cannot write the file.\"\npress OK\n"
                "expect Warning \"Do you want to cancel extracting?\"\npress No\nexit 0\n" % (exe, s.win))
        s.check(tree(target) == {"a.txt", "c.txt"}, "files: %s" % sorted(tree(target)))


# (name, format, scenario).  The shell's behaviour is the same in both
# stubs; the RAR scenarios cover what differs: caption, locator, block
# walk, names, refusals, CRC-32, the cancel of a RAR entry, the decoders
# (RAR 2.0 plain, solid and multimedia, RAR 1.5 solid) and the end of a
# solid archive at its first failed entry.
SCENARIOS = [
    ("suggested_directory", "lha", sc_suggested_directory),
    ("long_current_directory", "lha", sc_long_current_directory),
    ("relative_path", "lha", sc_relative_path),
    ("empty_path", "lha", sc_empty_path),
    ("browse_cancelled", "lha", sc_browse_cancelled),
    ("browse_chosen", "lha", sc_browse_chosen),
    ("cancel_button", "lha", cancel_first_dialog("press Cancel")),
    ("esc_key", "lha", cancel_first_dialog("key esc")),
    ("replace_yes", "lha", replace_question("Yes", 0)),
    ("replace_no", "lha", replace_question("No", 0)),
    ("replace_cancel", "lha", replace_question("Cancel", 0)),
    ("replace_readonly", "lha", replace_question("Yes", 0x01)),
    ("replace_hidden_system", "lha", replace_question("Yes", 0x06)),
    ("damaged_stub", "lha", sc_damaged_stub),
    ("stub_alone", "lha", sc_stub_alone),
    ("program_file_held", "lha", sc_program_file_held),
    ("damaged_entry", "lha", sc_damaged_entry),
    ("unsupported_method", "lha", sc_unsupported_method),
    ("cancel_extraction_yes", "lha", cancel_during_extraction("press Cancel", "Yes")),
    ("esc_extraction_no", "lha", cancel_during_extraction("key esc", "No")),
    ("cancel_empty_entries", "lha", sc_cancel_empty_entries),
    ("setup_yes", "lha", setup_run("Yes")),
    ("setup_no", "lha", setup_run("No")),
    ("setup_after_failure", "lha", setup_run("failure")),
    ("attributes_and_times", "lha", sc_attributes_and_times),
    ("compressed_fixture", "lha", sc_compressed_fixture),
    ("sample_archive", "lha", sc_sample_archive),
    ("writer_lh6_level9", "lha", writer_archive(["-9", "-m6"])),
    ("writer_lh5_level1_header1", "lha", writer_archive(["-1", "-m5", "-h1"])),
    ("mksfx_folder", "lha", mksfx_folder(False)),
    ("mksfx_exe_folder", "lha", mksfx_folder(True)),
    ("preflight", "lha", preflight_cases(PREFLIGHT_LHA)),
    ("rar_sample_archive", "rar", sc_rar_sample_archive),
    ("rar_attributes_and_times", "rar", sc_rar_attributes_and_times),
    ("rar_directories", "rar", sc_rar_directories),
    ("rar_encrypted", "rar", sc_rar_encrypted),
    ("rar_damaged_entry", "rar", sc_rar_damaged_entry),
    ("rar_damaged_stub", "rar", sc_damaged_stub),
    ("rar_stub_alone", "rar", sc_stub_alone),
    ("rar_cancel_extraction_yes", "rar", cancel_during_extraction("press Cancel", "Yes")),
    ("rar_setup_yes", "rar", setup_run("Yes")),
    ("rar_setup_no", "rar", setup_run("No")),
    ("rar_compressed", "rar", rar_compressed("dosrar203/M3.RAR", RAR203_INPUTS)),
    ("rar_solid", "rar", rar_compressed("dosrar203/SOLID3.RAR", RAR203_INPUTS)),
    ("rar_multimedia", "rar", rar_compressed("dosrar203/WALKMMF.RAR", RAR203_INPUTS)),
    ("rar_v15_solid_tree", "rar", rar_compressed("dosrar15/rar150_tree_m5_solid_r.rar",
                                                 os.path.join(RAR15_INPUTS, "TREE"))),
    ("rar_damaged_solid", "rar", sc_rar_damaged_solid),
    ("rar_solid_kept", "rar", sc_rar_solid_kept),
    ("rar_preflight", "rar", preflight_cases(PREFLIGHT_RAR)),
    # Names only Windows treats specially, the setup offer and disk faults.
    ("double_byte_names", "lha", sc_double_byte_names),
    ("rar_double_byte_names", "rar", sc_double_byte_names),
    ("sjis_names", "lha", sc_sjis_names),
    ("rar_sjis_names", "rar", sc_sjis_names),
    ("device_names", "lha", sc_device_names),
    ("rar_device_names", "rar", sc_device_names),
    ("kept_setup_not_offered", "lha", sc_kept_setup_not_offered),
    ("rar_long_path", "rar", sc_long_path),
    ("full_disk", "lha", sc_full_disk),
    ("rar_full_disk", "rar", sc_full_disk),
    ("hostile_names", "lha", sc_hostile_names),
    ("rar_hostile_names", "rar", sc_hostile_names),
    ("existing_directory_attributes", "lha", sc_existing_directory_attributes),
    ("file_in_the_way", "lha", sc_file_in_the_way),
    ("read_only_target", "lha", sc_read_only_target),
]


def run_suite(args, scenarios, title, prepare=None):
    """Runs the scenarios (name, format, function) selected by args (-k, the
    stubs given) in one Suite, after prepare(suite) when given; logs PASS,
    FAIL or SKIP for each, the time taken and "N passed, N failed".  Returns
    the exit status: 1 when a scenario or the set-up failed."""
    started = time.time()
    passed = failed = 0
    suite = None
    try:
        suite = Suite(args)
        if prepare:
            prepare(suite)
        for name, fmt, scenario in scenarios:
            if (args.only and name not in args.only) or fmt not in suite.stubs:
                continue
            s = Scenario(suite, name, fmt)
            try:
                scenario(suite, s)
            except Skipped as why:
                log("SKIP %s: %s" % (name, why))
                continue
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
    log("%s: %.0f s" % (title, time.time() - started))
    log("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--stub", action="append",
                        help="use this stub instead of building both (repeatable); only "
                             "the scenarios of its format run")
    parser.add_argument("--shots", help="save screenshots of the dialogs into this folder")
    parser.add_argument("--reuse-prefix", action="store_true",
                        help="keep a Wine prefix made by an earlier run")
    parser.add_argument("-k", dest="only", action="append", help="run only this scenario")
    args = parser.parse_args()
    if args.stub:
        args.stub = [os.path.abspath(path) for path in args.stub]
    if args.shots:
        args.shots = os.path.abspath(args.shots)

    return run_suite(args, SCENARIOS, "e2e")


if __name__ == "__main__":
    sys.exit(main())
