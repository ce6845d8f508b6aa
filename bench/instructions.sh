#!/bin/sh
# Instructions per output byte of sfxrun on each benchmark archive, counted
# by callgrind (repeatable whatever else the machine does), with the share
# of the top functions.  Run bench/run.sh first: it makes the archives.
#
#   bench/instructions.sh [BUILD_DIR] [ARCHIVE...]
#
# Without archives: every .lzh of the benchmark's work directory and every
# RAR archive of RAR_BENCH (see bench/run.sh).
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$ROOT/build/bench}
[ $# -gt 0 ] && shift
WORK=${SFX_BENCH_DIR:-/dev/shm/sfx_bench}
RAR_BENCH=${RAR_BENCH:-$ROOT/../shared/bench/rar}
cmake --build "$BUILD" --target sfxrun -j 4 >/dev/null
if [ $# -eq 0 ]; then
    set -- "$WORK"/archives/*.lzh "$RAR_BENCH"/*.RAR
fi
OUT=$WORK/callgrind
mkdir -p "$OUT"
printf '%-16s %12s %14s %7s  %s\n' archive "out bytes" instructions "per B" "top functions"
for a in "$@"; do
    [ -f "$a" ] || continue
    name=$(basename "$a")
    rm -rf "$OUT/x"
    valgrind --tool=callgrind --callgrind-out-file="$OUT/$name.cg" \
        "$BUILD/platform/host/sfxrun" --target "$OUT/x" --answer no "$a" >/dev/null 2>"$OUT/$name.log"
    total=$(sed -n 's/.*Collected : \([0-9]*\).*/\1/p' "$OUT/$name.log")
    bytes=$(find "$OUT/x" -type f -printf '%s\n' | awk '{ s += $1 } END { print s }')
    top=$(callgrind_annotate "$OUT/$name.cg" 2>/dev/null | grep -E '^ *[0-9,]+ \(' | sed -n '2,4p' |
        sed 's/^ *[0-9,]* ( *\([0-9.]*%\)) *[^:]*:\([A-Za-z0-9_]*\).*/\2 \1/' | tr '\n' ' ')
    awk -v n="$name" -v b="$bytes" -v t="$total" -v top="$top" \
        'BEGIN { printf "%-16s %12d %14.0f %7.2f  %s\n", n, b, t, t / b, top }'
done
rm -rf "$OUT/x"
