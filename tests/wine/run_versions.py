#!/usr/bin/env python3
"""The sample of each stub under every Windows version Wine can be set to.

  tests/wine/run_versions.py [--stub EXE]... [--arch win32|win64] [-k NAME]

In a 32-bit prefix the version setting (winecfg -v) goes through win95,
win98, winme, nt40, win2k, winxp, vista, win7, win8, win81 and win10; in a
64-bit prefix, where the stubs run as 32-bit programs under WoW64, through
the versions that had a 64-bit edition: winxp64, vista, win7, win8, win81
and win10 (Wine 8 refuses the others there, and winxp64 in a 32-bit
prefix).  Under each, the e2e scenarios sample_archive and
rar_sample_archive run as they are, with one step more while the
target-directory dialog is open: the driver's "system" step, which must
report the version just set (RtlGetVersion: major, minor, platform) and,
for the stub's own process, WoW64 in the 64-bit prefix only, where a
32-bit program reading the system folder's kernel32.dll must get the
32-bit one (the folder redirected to syswow64).

Each prefix has its folder build/wine-versions/ARCH; without --arch both
run at once, each in a process of its own, and their reports follow one
another.  Prints PASS/FAIL per scenario (named FORMAT_VERSION, with x64_
in the 64-bit prefix) and "N passed, N failed"; exit status 1 when
anything failed.
"""

import argparse
import os
import struct
import subprocess
import sys

import run_e2e

BUILD = os.path.join(run_e2e.ROOT, "build", "wine-versions")

# winecfg's name, the version RtlGetVersion then reports (major, minor,
# platform id: 1 for Windows 95, 98 and Me, 2 for NT) and the prefixes it is
# set in: a 64-bit one for the versions that had a 64-bit edition.
BOTH = ("win32", "win64")
VERSIONS = [
    ("win95", 4, 0, 1, ("win32",)),
    ("win98", 4, 10, 1, ("win32",)),
    ("winme", 4, 90, 1, ("win32",)),
    ("nt40", 4, 0, 2, ("win32",)),
    ("win2k", 5, 0, 2, ("win32",)),
    ("winxp", 5, 1, 2, ("win32",)),
    ("winxp64", 5, 2, 2, ("win64",)),
    ("vista", 6, 0, 2, BOTH),
    ("win7", 6, 1, 2, BOTH),
    ("win8", 6, 2, 2, BOTH),
    ("win81", 6, 3, 2, BOTH),
    ("win10", 10, 0, 2, BOTH),
]
SAMPLES = [("lha", run_e2e.sc_sample_archive), ("rar", run_e2e.sc_rar_sample_archive)]


def pe_machine(path):
    """The machine field of the PE file at path (a Unix path)."""
    with open(path, "rb") as f:
        head = f.read(1024)
    pe = struct.unpack_from("<I", head, 0x3C)[0]
    return struct.unpack_from("<H", head, pe + 4)[0]


def set_version(suite, s, version):
    """Sets the prefix's Windows version unless it is set already; false
    (with the failure recorded in s) when winecfg refuses it."""
    if getattr(suite, "version", None) == version:
        return True
    done = suite.session.wine("winecfg", "-v", version)
    if not s.check(done.returncode == 0, "winecfg refuses %s (exit %d)" % (version, done.returncode)):
        return False
    suite.version = version
    return True


def check_system(suite, s, major, minor, platform):
    """The driver's SYSTEM line in s's transcript against the version set
    and the prefix's kind."""
    lines = [l for l in s.output.splitlines() if l.startswith("SYSTEM ")]
    if not s.check(len(lines) == 1, "%d SYSTEM lines" % len(lines)):
        return
    got = dict(field.split("=", 1) for field in lines[0].split()[1:])
    number = got["version"].split(".")
    s.check((int(number[0]), int(number[1]), int(got["platform"])) == (major, minor, platform),
            "the stub runs on version %s platform %s, expected %d.%d platform %d"
            % (got["version"], got["platform"], major, minor, platform))
    wow64 = suite.args.arch == "win64"
    s.check(got["wow64"] == ("1" if wow64 else "0"), "WoW64 is %s for the stub" % got["wow64"])
    s.check(got["wow64dir"] == ("C:\\windows\\syswow64" if wow64 else "-"),
            "the 32-bit system folder is %s" % got["wow64dir"])
    s.check(got["kernel32"] == "0x014c", "a 32-bit program reads a kernel32.dll for machine %s" % got["kernel32"])
    if wow64:
        system32 = os.path.join(run_e2e.PREFIX, "drive_c", "windows", "system32", "kernel32.dll")
        s.check(pe_machine(system32) == 0x8664, "system32 holds no 64-bit kernel32.dll: the read proves no redirection")


def sample_under(fmt, sample, version, major, minor, platform):
    """The e2e scenario sample under the Windows version, with the driver's
    system step while the target-directory dialog is open."""
    def scenario(suite, s):
        if not set_version(suite, s, version):
            return
        drive = s.drive
        s.drive = lambda script, **kw: drive(script.replace("target\n", "target\nsystem\n", 1), **kw)
        sample(suite, s)
        check_system(suite, s, major, minor, platform)
    scenario.__doc__ = "%s under %s: %s" % (fmt, version, sample.__doc__)
    return scenario


def scenarios(arch):
    """(name, format, scenario) for every version of the prefix's kind."""
    found = []
    for version, major, minor, platform, prefixes in VERSIONS:
        if arch not in prefixes:
            continue
        for fmt, sample in SAMPLES:
            name = "%s_%s%s" % (fmt, "x64_" if arch == "win64" else "", version)
            found.append((name, fmt, sample_under(fmt, sample, version, major, minor, platform)))
    return found


def run_arch(args):
    """Runs the versions of args.arch in its own prefix; the exit status."""
    folder = os.path.join(BUILD, args.arch)
    run_e2e.BUILD = folder
    run_e2e.BIN = os.path.join(folder, "bin")
    run_e2e.PREFIX = os.path.join(folder, "prefix")
    run_e2e.E2E_UNIX = os.path.join(run_e2e.PREFIX, "drive_c", "e2e")
    return run_e2e.run_suite(args, scenarios(args.arch), "Windows versions (%s)" % args.arch)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--stub", action="append", help="use this stub (repeatable)")
    parser.add_argument("--arch", choices=["win32", "win64"], help="one prefix only")
    parser.add_argument("-k", dest="only", action="append", help="run only this scenario")
    args = parser.parse_args()
    args.stub = [os.path.abspath(p) for p in args.stub] if args.stub else None
    args.shots = None
    args.reuse_prefix = False
    if args.arch:
        return run_arch(args)

    # Both prefixes at once; each report is printed whole when it is done,
    # then the sum.
    if not args.stub:
        args.stub = list(run_e2e.build_stubs().values())
    command = [sys.executable, os.path.abspath(__file__)] + sum((["--stub", p] for p in args.stub), [])
    command += sum((["-k", k] for k in args.only or []), [])
    children = [subprocess.Popen(command + ["--arch", arch], stdout=subprocess.PIPE,
                                 stderr=subprocess.STDOUT, text=True, errors="replace")
                for arch in ("win32", "win64")]
    passed = failed = 0
    for child in children:
        output = child.communicate()[0]
        lines = output.splitlines()
        counts = [l for l in lines if l.endswith(" failed") and " passed, " in l]
        for line in lines:
            if line not in counts[-1:]:
                run_e2e.log(line)
        if counts and child.returncode in (0, 1):
            words = counts[-1].split()
            passed += int(words[0])
            failed += int(words[2])
        else:
            run_e2e.log("the run ended with status %d" % child.returncode)
            failed += 1
    run_e2e.log("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
