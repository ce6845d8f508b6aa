#!/bin/sh
# The LHA writer's benchmark (bench/writer.py): lzhpack at every level and
# method beside jlha-utils on the benchmark corpus.
#
#   bench/writer.sh [BUILD_DIR]     (default: build/bench, a Release build)
#
# Environment as bench/run.sh: SFX_BENCH_DIR, RUNS (default 3 here),
# TEXT_MB / BINARY_MB.  Not a test: nothing here runs under CTest.
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$ROOT/build/bench}
WORK=${SFX_BENCH_DIR:-/dev/shm/sfx_bench}
RUNS=${RUNS:-3}
TEXT_MB=${TEXT_MB:-24}
BINARY_MB=${BINARY_MB:-16}

if [ ! -f "$BUILD/CMakeCache.txt" ]; then
    cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$BUILD" --target lzhpack sfxrun_static -j 4 >/dev/null
mkdir -p "$WORK/corpus"
STAMP="$WORK/corpus/.made-$TEXT_MB-$BINARY_MB"
if [ ! -f "$STAMP" ]; then
    rm -f "$WORK"/corpus/.made-* "$WORK"/archives/*.lzh
    python3 "$ROOT/bench/make_corpus.py" "$WORK/corpus" "$TEXT_MB" "$BINARY_MB"
    touch "$STAMP"
fi
python3 "$ROOT/bench/writer.py" "$BUILD" "$WORK" "$RUNS"
