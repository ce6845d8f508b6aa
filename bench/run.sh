#!/bin/sh
# Extraction benchmark of the decoders through the host program sfxrun.
#
#   bench/run.sh [BUILD_DIR]        (default: build/bench, configured as a
#                                    Release build when it does not exist)
#
# Environment: SFX_BENCH_DIR (work directory, default /dev/shm/sfx_bench),
# RUNS (runs per archive, default 7), MEASURE (0: make the build, the
# corpus and the archives only, as bench/stub_bench.sh does), TEXT_MB / BINARY_MB (corpus sizes,
# default 24 and 16), RAR_BENCH (RAR archives made by a real RAR archiver,
# default ../shared/bench/rar beside the project; skipped when missing).
#
# Generates a reproducible corpus (text-like and binary-like), compresses it
# with jlha-utils - the `lha` command for -lh5- and -lh6-, the jlha library
# through bench/MakeBenchLzh.java for -lh0-, -lh1-, -lh4-, -lzs- and -lz5- -
# and times sfxrun extracting each archive into the work directory (a plain
# .lzh whose first header is at offset 0 is a self-extracting file with an
# empty stub, and so is a plain .rar), then each RAR archive.  Prints one
# table for both formats (bench/measure.py): MB/s of output per second of
# wall and of CPU time (median of RUNS, whole process), instructions per
# byte (callgrind; INSTRUCTIONS=0 leaves them out) and peak resident memory.
# Not a test: nothing here runs under CTest.  The LHA writer has a table of
# its own, against jlha-utils on the same corpus: bench/writer.sh.
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$ROOT/build/bench}
WORK=${SFX_BENCH_DIR:-/dev/shm/sfx_bench}
RUNS=${RUNS:-7}
TEXT_MB=${TEXT_MB:-24}
BINARY_MB=${BINARY_MB:-16}
JAR=/usr/share/java/jlha.jar

if [ ! -f "$BUILD/CMakeCache.txt" ]; then
    cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
case $(grep '^CMAKE_BUILD_TYPE:' "$BUILD/CMakeCache.txt" || true) in
*=Release) ;;
*) echo "warning: $BUILD is not a Release build; the figures will be low" >&2 ;;
esac
cmake --build "$BUILD" --target sfxrun sfxrun_static -j 4 >/dev/null

mkdir -p "$WORK/corpus" "$WORK/archives" "$WORK/classes"
STAMP="$WORK/corpus/.made-$TEXT_MB-$BINARY_MB"
if [ ! -f "$STAMP" ]; then
    rm -f "$WORK"/corpus/.made-* "$WORK"/archives/*.lzh
    python3 "$ROOT/bench/make_corpus.py" "$WORK/corpus" "$TEXT_MB" "$BINARY_MB"
    touch "$STAMP"
fi
if [ ! -f "$WORK/classes/MakeBenchLzh.class" ] || [ "$ROOT/bench/MakeBenchLzh.java" -nt "$WORK/classes/MakeBenchLzh.class" ]; then
    javac -cp "$JAR" -d "$WORK/classes" "$ROOT/bench/MakeBenchLzh.java"
fi

for kind in text binary; do
    case $kind in text) input=text.txt ;; *) input=binary.bin ;; esac
    for m in lh0 lh1 lh4 lh5 lh6 lzs lz5; do
        out="$WORK/archives/$m-$kind.lzh"
        [ -f "$out" ] && continue
        case $m in
        lh5|lh6)
            n=${m#lh}
            (cd "$WORK/corpus" && lha "aq1o$n" "$out" "$input" >/dev/null) ;;
        *)
            (cd "$WORK/corpus" && java -cp "$JAR:$WORK/classes" MakeBenchLzh "$out" "-$m-" 1 "$input") ;;
        esac
    done
done

[ "${MEASURE:-1}" = 0 ] && exit 0
RAR_BENCH=${RAR_BENCH:-$ROOT/../shared/bench/rar}
if [ -d "$RAR_BENCH" ]; then
    python3 "$ROOT/bench/measure.py" "$BUILD" "$WORK" "$RUNS" "$RAR_BENCH"
else
    python3 "$ROOT/bench/measure.py" "$BUILD" "$WORK" "$RUNS"
fi
