#!/usr/bin/env python3
"""How the loader meets the stubs, under Wine: planted DLLs and a moved image.

  tests/wine/run_loader_tests.py [--stub EXE]... [-k NAME]

planted_dlls (per stub): DLLs of ours named comctl32, uxtheme, version,
dwmapi, cryptbase, shfolder and riched20 (planted_dll.cpp; each writes
NAME.dll.loaded beside itself when a process loads it) lie beside the
self-extractor, which is also the current directory, and Wine is told to
prefer such native DLLs to its own for these names (WINEDLLOVERRIDES), so
it loads them wherever a program or a system DLL asks for one of them by
name or through the search path.  A control program beside them first
loads each by name and must leave all seven markers.  Then the
self-extractor runs a whole extraction with every library it loads: the
folder browser (opened and cancelled), the progress dialog, the setup
program (started).  Any marker afterwards fails the scenario.

relocated (per stub): the stub with its relocations applied for a base of
0x10000000 instead of 0x400000 and balanced again extracts the sample
archive there; an absolute address the relocation directory missed would
still point at the old base, where nothing is mapped.

Uses the e2e harness (run_e2e.py: Xvfb, driver, archives) with a Wine
prefix of its own in build/wine-loader.  Prints PASS/FAIL per scenario and
"N passed, N failed"; exit status 1 when anything failed.
"""

import argparse
import os
import shutil
import struct
import subprocess
import sys

import run_e2e
from run_e2e import DATA, HERE, log, run, tree

BUILD = os.path.join(run_e2e.ROOT, "build", "wine-loader")
PLANTED_NAMES = ["comctl32", "uxtheme", "version", "dwmapi", "cryptbase", "shfolder", "riched20"]
# Native first for the planted names; no debugger, which would hold a
# program that crashes (on a planted DLL, say) open for ever.
OVERRIDES = ",".join(PLANTED_NAMES) + "=n,b;winedbg.exe=d"
MOVED_BASE = 0x10000000


def build_planted(out_dir):
    """The planted DLLs and the control program; returns the DLL folder."""
    os.makedirs(out_dir, exist_ok=True)
    dll_source = os.path.join(HERE, "planted_dll.cpp")
    for name in PLANTED_NAMES:
        dst = os.path.join(out_dir, name + ".dll")
        if not os.path.exists(dst) or os.path.getmtime(dst) < os.path.getmtime(dll_source):
            run(["i686-w64-mingw32-g++", "-shared", "-nostdlib", "-Os", "-Wall", "-Wextra",
                 "-e", "_DllMain@12", "-Wl,--kill-at", "-o", dst, dll_source, "-lkernel32"])
    control = os.path.join(out_dir, "planted_control.exe")
    source = os.path.join(HERE, "planted_control.cpp")
    if not os.path.exists(control) or os.path.getmtime(control) < os.path.getmtime(source):
        run(["i686-w64-mingw32-g++", "-O2", "-Wall", "-Wextra", "-static", "-mconsole",
             "-o", control, source])
    return out_dir


def markers(folder):
    """{marker path relative to folder: the program named in it}."""
    found = {}
    for rel in tree(folder):
        if rel.endswith(".loaded"):
            with open(os.path.join(folder, *rel.split("/")), "rb") as f:
                found[rel] = f.read().decode("latin-1")
    return found


def setup_archive(suite, fmt):
    """An archive of inst/Setup.exe (the setup probe) and readme.txt."""
    src = os.path.join(suite.staging, "planted_" + fmt)
    os.makedirs(os.path.join(src, "inst"), exist_ok=True)
    shutil.copy(suite.probe, os.path.join(src, "inst", "Setup.exe"))
    shutil.copy(os.path.join(suite.sample_src, "readme.txt"), src)
    files = ["inst/Setup.exe", "readme.txt"]
    archive = os.path.join(suite.staging, "planted." + ("lzh" if fmt == "lha" else "rar"))
    if fmt == "lha":
        return run_e2e.lha(archive, src, files, "z1"), src
    return run_e2e.rar_from_dir(archive, src, files), src


def sc_planted_dlls(suite, s):
    """No planted DLL is loaded, by the stub or by the libraries it loads."""
    env = suite.session.env
    for name in PLANTED_NAMES:
        shutil.copy(os.path.join(suite.planted, name + ".dll"), s.path())
    shutil.copy(os.path.join(suite.planted, "planted_control.exe"), s.path())
    control = subprocess.run(["wine", s.winpath("planted_control.exe")] + PLANTED_NAMES,
                             cwd=s.path(), env=dict(env, WINEDLLOVERRIDES=OVERRIDES),
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
    seen = markers(s.path())
    expected = {name + ".dll.loaded" for name in PLANTED_NAMES}
    if not s.check(control.returncode == 0 and set(seen) == expected,
                   "control: exit %d, markers %s; the prefix would not show a planted DLL"
                   % (control.returncode, sorted(seen))):
        return
    for rel in seen:
        os.remove(s.path(rel))
    os.remove(s.path("planted_control.exe"))

    archive, src = setup_archive(suite, s.fmt)
    exe = s.make_sfx(archive)
    env["WINEDLLOVERRIDES"] = OVERRIDES
    env["SFX_PROBE_LOG"] = s.winpath("probe.log")
    try:
        s.drive("start %s %s\ntarget\npress Browse\n"
                "window \"Browse for Folder\" 14146 \"Target Directory:\"\npress Cancel\n"
                "target\npress Extract\nexpect Execute \"Do you want to execute setup now?\"\n"
                "press Yes\nexit 0\nwait_file %s\n" % (exe, s.win, s.winpath("probe.log")))
    finally:
        del env["WINEDLLOVERRIDES"]
        del env["SFX_PROBE_LOG"]
    s.check(os.path.isfile(s.path("probe.log")), "the setup program did not run")
    for rel in ("inst/Setup.exe", "readme.txt"):
        got = s.path("pack", *rel.split("/"))
        s.check(os.path.isfile(got) and run_e2e.sha256(got) == run_e2e.sha256(os.path.join(src, rel)),
                "%s not extracted intact" % rel)
    for rel, program in sorted(markers(s.path()).items()):
        s.check(False, "%s was loaded by %s" % (rel[:-len(".loaded")], program))


def relocated_copy(stub, out, base):
    """Writes stub with its base relocations applied for the image base
    base, balanced again (the first word of .data is the balance word)."""
    with open(stub, "rb") as f:
        data = bytearray(f.read())
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    opt = pe + 24
    old_base = struct.unpack_from("<I", data, opt + 28)[0]
    delta = (base - old_base) & 0xFFFFFFFF
    nsections = struct.unpack_from("<H", data, pe + 6)[0]
    table = opt + struct.unpack_from("<H", data, pe + 20)[0]
    sections = []
    for i in range(nsections):
        at = table + 40 * i
        name = data[at:at + 8].rstrip(b"\0")
        _, va, rawsize, rawptr = struct.unpack_from("<IIII", data, at + 8)
        sections.append((name, va, rawsize, rawptr))

    def offset(rva):
        for _, va, rawsize, rawptr in sections:
            if va <= rva < va + rawsize:
                return rawptr + rva - va
        raise ValueError("RVA 0x%x has no file data" % rva)

    reloc_rva, reloc_size = struct.unpack_from("<II", data, opt + 96 + 8 * 5)
    at, end = offset(reloc_rva), offset(reloc_rva) + reloc_size
    fixups = 0
    while at < end:
        page, block = struct.unpack_from("<II", data, at)
        for k in range(8, block, 2):
            entry = struct.unpack_from("<H", data, at + k)[0]
            if entry >> 12 == 3:
                where = offset(page + (entry & 0xFFF))
                value = struct.unpack_from("<I", data, where)[0]
                struct.pack_into("<I", data, where, (value + delta) & 0xFFFFFFFF)
                fixups += 1
        at += block
    struct.pack_into("<I", data, opt + 28, base)
    word = [rawptr for name, _, _, rawptr in sections if name == b".data"][0]
    struct.pack_into("<I", data, word, 0)
    xor = 0
    for (w,) in struct.iter_unpack("<I", bytes(data)):
        xor ^= w
    struct.pack_into("<I", data, word, xor)
    with open(out, "wb") as f:
        f.write(data)
    return fixups


def sc_relocated(suite, s):
    """The stub moved to another base by its relocations still extracts."""
    moved = os.path.join(BUILD, "moved_" + os.path.basename(s.stub))
    fixups = relocated_copy(s.stub, moved, MOVED_BASE)
    s.check(fixups > 0, "no fixups applied")
    if s.fmt == "lha":
        exe = s.make_sfx(os.path.join(DATA, "sample", "sample.lzh"), stub=moved)
    else:
        exe = s.make_sfx(suite.sample_rar, stub=moved)
    s.drive("start %s %s\ntarget\npress Extract\nexit 0\n" % (exe, s.win))
    if s.fmt == "lha":
        suite.same_as_sample(s, s.path("pack"))
    else:
        for name, digest in suite.sample_rar_sums.items():
            got = s.path("pack", *name.split("/"))
            s.check(os.path.isfile(got) and run_e2e.sha256(got) == digest, "%s differs" % name)


SCENARIOS = [
    ("planted_dlls", "lha", sc_planted_dlls),
    ("rar_planted_dlls", "rar", sc_planted_dlls),
    ("relocated", "lha", sc_relocated),
    ("rar_relocated", "rar", sc_relocated),
]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--stub", action="append", help="use this stub (repeatable)")
    parser.add_argument("-k", dest="only", action="append", help="run only this scenario")
    args = parser.parse_args()
    args.stub = [os.path.abspath(p) for p in args.stub] if args.stub else None
    args.shots = None
    args.reuse_prefix = False
    # A prefix and folders of their own, so that this can run beside the
    # e2e tests.
    run_e2e.BUILD = BUILD
    run_e2e.BIN = os.path.join(BUILD, "bin")
    run_e2e.PREFIX = os.path.join(BUILD, "prefix")
    run_e2e.E2E_UNIX = os.path.join(run_e2e.PREFIX, "drive_c", "e2e")

    def prepare(suite):
        suite.planted = build_planted(os.path.join(BUILD, "planted"))

    return run_e2e.run_suite(args, SCENARIOS, "loader tests", prepare)


if __name__ == "__main__":
    sys.exit(main())
