#!/bin/bash
# Runs every test of the project on a fresh Debian machine:
#   1. host build (Linux, native): unit and extraction tests (CTest);
#   2. the same under AddressSanitizer and UndefinedBehaviorSanitizer;
#   3. the Windows stubs (MinGW-w64), whose build checks the PE headers,
#      imports, balance and alignment;
#   4. end-to-end tests of the stubs under Wine, driven as a user would;
#   5. the sample of each stub under every Windows version Wine can be
#      set to, in a 32-bit prefix and under WoW64 in a 64-bit one;
#   6. every archive of ../shared/fixtures/lha and rar through the real
#      stubs under Wine, compared with the host program;
#   7. the loader tests: the PE check against faulty stubs, planted DLLs
#      and relocated stubs under Wine;
#   8. a bounded fuzzing run of the locator, header reader and decoders.
# As root it installs what is missing first.  Exits non-zero when anything
# fails; the last line sums up all tests as "N passed, N failed".
#
#   tools/test_all.sh            (FUZZ_SECONDS=120 by default)
set -uo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ROOT"
JOBS=$(nproc)
FUZZ_SECONDS=${FUZZ_SECONDS:-120}
# The Wine packages and, for the host build, tests, sanitizers and fuzzing:
tools/install_wine_deps.sh make python3 libgtest-dev clang libclang-rt-14-dev || exit 1

passed=0
failed=0
stages_failed=""

# ctest_stage NAME BUILD_DIR [cmake options...]: configure, build, run CTest.
ctest_stage() {
    local name=$1 dir=$2
    shift 2
    echo "== $name"
    if ! cmake -S . -B "$dir" "$@" >"$dir.configure.log" 2>&1; then
        cat "$dir.configure.log"
        stages_failed="$stages_failed $name"
        failed=$((failed + 1))
        return
    fi
    if ! cmake --build "$dir" -j"$JOBS" >"$dir.build.log" 2>&1; then
        tail -50 "$dir.build.log"
        stages_failed="$stages_failed $name"
        failed=$((failed + 1))
        return
    fi
    local log=$dir.ctest.log
    (cd "$dir" && ctest -j"$JOBS" --output-on-failure --timeout 900) >"$log" 2>&1
    local rc=$?
    grep -E "tests passed|tests failed|\*\*\*Failed|\*\*\*Timeout|Exception" "$log" | head -40
    local total fail
    total=$(sed -n 's/.*tests failed out of \([0-9]*\).*/\1/p' "$log" | tail -1)
    fail=$(sed -n 's/.*, \([0-9]*\) tests failed out of.*/\1/p' "$log" | tail -1)
    if [ -z "$total" ]; then
        total=0
        fail=1
    fi
    passed=$((passed + total - fail))
    failed=$((failed + fail))
    if [ $rc -ne 0 ]; then
        stages_failed="$stages_failed $name"
        grep -B5 -A30 -E "\*\*\*Failed|Failure" "$log" | head -120
    fi
}

# count_scenarios LOG: adds the "N passed, N failed" line of a Wine suite's
# log to the totals; a log without one (the suite did not get that far)
# counts as one failure.
count_scenarios() {
    local line
    line=$(grep -E "^[0-9]+ passed, [0-9]+ failed" "$1" | tail -1)
    if [ -n "$line" ]; then
        passed=$((passed + $(echo "$line" | awk '{print $1}')))
        failed=$((failed + $(echo "$line" | awk '{print $3}')))
    else
        failed=$((failed + 1))
    fi
}

mkdir -p build
ctest_stage "host tests" build/host -DCMAKE_BUILD_TYPE=RelWithDebInfo
ctest_stage "sanitizer tests" build/asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSFX_SANITIZE=ON

echo "== Windows stubs"
# Each stub is checked as it is built (tools/stub_build/check_pe.py prints its size and
# imports); a stub that fails its checks fails the build.
STUBS="build/win32/lhasfx.exe build/win32/rarsfx.exe"
if cmake -S . -B build/win32 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake >build/win32.configure.log 2>&1 &&
    cmake --build build/win32 -j"$JOBS" >build/win32.build.log 2>&1; then
    for stub in $STUBS; do
        if [ -f "$stub" ]; then
            echo "$stub: $(stat -c %s "$stub") bytes"
            passed=$((passed + 1))
        else
            echo "$stub: missing"
            failed=$((failed + 1))
        fi
    done
else
    tail -40 build/win32.build.log 2>/dev/null || cat build/win32.configure.log
    failed=$((failed + 1))
    stages_failed="$stages_failed windows-build"
fi

# wine_stage NAME LOG SHOWN SECONDS COMMAND...: runs a Wine suite with the
# stubs as its arguments and its output in LOG, prints the lines matching
# SHOWN, adds its "N passed, N failed" to the totals and, when it fails,
# names the stage and shows the end of the log.
wine_stage() {
    local name=$1 log=$2 shown=$3 seconds=$4
    shift 4
    timeout "$seconds" "$@" $(printf -- "--stub %s " $STUBS) >"$log" 2>&1
    local rc=$?
    grep -E "$shown|passed, [0-9]+ failed" "$log"
    count_scenarios "$log"
    if [ $rc -ne 0 ]; then
        stages_failed="$stages_failed $name"
        tail -60 "$log"
    fi
}

echo "== Wine end-to-end tests (both stubs)"
wine_stage wine-e2e build/e2e.log "^(PASS|FAIL)" 1800 python3 tests/wine/run_e2e.py

echo "== Windows versions (both samples under each, 32-bit prefix and 64-bit WoW64 prefix)"
# tests/wine/run_versions.py: both prefixes at once, about 20 s.
wine_stage wine-versions build/versions.log "^(PASS|FAIL)|^Windows versions" 600 python3 tests/wine/run_versions.py

echo "== Wine fixture check (every fixture archive through both stubs, against sfxrun)"
# tools/ci/wine_fixture_check.py in the end-to-end tests' prefix, 8 archives
# at a time (about half a minute); one archive is one test.
wine_stage wine-fixtures build/wine_fixtures.log "^DIFFER|^Wine fixture check" 900 \
    python3 tools/ci/wine_fixture_check.py

echo "== Windows loader tests (PE check, planted DLLs, relocated stubs)"
# The PE check against faulty copies of the stubs, then both stubs under
# Wine with DLLs of ours planted beside them and moved to another base
# (tests/wine/run_loader_tests.py; well under a minute).
loader_ok=1
if python3 tests/tools/test_check_pe.py $STUBS >build/check_pe_test.log 2>&1; then
    echo "PE check faults: passed"
    passed=$((passed + 1))
else
    tail -30 build/check_pe_test.log
    failed=$((failed + 1))
    loader_ok=0
fi
timeout 600 python3 tests/wine/run_loader_tests.py $(printf -- "--stub %s " $STUBS) >build/loader.log 2>&1
rc=$?
grep -E "^(PASS|FAIL)" build/loader.log
count_scenarios build/loader.log
if [ $rc -ne 0 ]; then
    loader_ok=0
    tail -40 build/loader.log
fi
[ $loader_ok -eq 1 ] || stages_failed="$stages_failed wine-loader"

if [ -x fuzz/run.sh ]; then
    echo "== fuzzing ($FUZZ_SECONDS s)"
    if fuzz/run.sh "$FUZZ_SECONDS" >build/fuzz.log 2>&1; then
        grep "^fuzz" build/fuzz.log || tail -5 build/fuzz.log
        passed=$((passed + 1))
    else
        tail -60 build/fuzz.log
        failed=$((failed + 1))
        stages_failed="$stages_failed fuzz"
    fi
fi

[ -n "$stages_failed" ] && echo "failed stages:$stages_failed"
echo "all: $passed passed, $failed failed"
[ -z "$stages_failed" ] && [ "$failed" -eq 0 ]
