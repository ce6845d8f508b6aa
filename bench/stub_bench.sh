#!/bin/sh
# Benchmark of the real stubs under Wine beside the host program sfxrun.
#
#   bench/stub_bench.sh [BUILD_DIR] [stub_bench.py options: --runs N, --stub EXE, -k TEXT]
#
# BUILD_DIR (default build/bench) is the host build of bench/run.sh, whose
# sfxrun_static runs beside the stubs.  Installs what Wine needs
# (tools/install_wine_deps.sh, as root), makes the corpus and the archives
# as bench/run.sh does (same environment: SFX_BENCH_DIR, TEXT_MB,
# BINARY_MB, RAR_BENCH), builds the stubs (build/win32) unless --stub names
# them, and prints one table (bench/stub_bench.py).  RUNS (default 3) is the
# number of runs per archive.  Not a test: nothing here runs under CTest.
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$ROOT/build/bench
case ${1:-} in
-*|'') ;;
*) BUILD=$1; shift ;;
esac
WORK=${SFX_BENCH_DIR:-/dev/shm/sfx_bench}
RAR_BENCH=${RAR_BENCH:-$ROOT/../shared/bench/rar}
"$ROOT/tools/install_wine_deps.sh" default-jdk-headless >/dev/null
MEASURE=0 "$ROOT/bench/run.sh" "$BUILD"
exec python3 "$ROOT/bench/stub_bench.py" --runs "${RUNS:-3}" "$@" "$BUILD" "$WORK" "$RAR_BENCH"
