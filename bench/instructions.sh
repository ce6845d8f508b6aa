#!/bin/sh
# Instructions per output byte of sfxrun on each benchmark archive, counted
# by callgrind (repeatable whatever else the machine does), with the share
# of the top functions.  Run bench/run.sh first: it makes the archives.
#
#   bench/instructions.sh [--stub32] [BUILD_DIR] [ARCHIVE...]
#
# Without archives: every .lzh of the benchmark's work directory and every
# RAR archive of RAR_BENCH (see bench/run.sh).  With --stub32 each archive
# also runs through sfxrun_stub32 (bench/CMakeLists.txt: the stubs' own code
# and code options as a 32-bit Linux program), whose instructions per byte
# are printed beside the host program's, with their ratio and the 32-bit
# program's top functions.  Its compiler (g++-multilib) is installed when
# it is missing and this runs as root.
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
STUB32=0
if [ "${1:-}" = --stub32 ]; then
    STUB32=1
    shift
fi
BUILD=${1:-$ROOT/build/bench}
[ $# -gt 0 ] && shift
WORK=${SFX_BENCH_DIR:-/dev/shm/sfx_bench}
RAR_BENCH=${RAR_BENCH:-$ROOT/../shared/bench/rar}
if [ $STUB32 = 1 ]; then
    if ! dpkg -s g++-multilib >/dev/null 2>&1; then
        [ "$(id -u)" = 0 ] || { echo "g++-multilib is missing (run as root to install it)" >&2; exit 1; }
        apt-get update -qq
        DEBIAN_FRONTEND=noninteractive apt-get install -y -qq g++-multilib >/dev/null
    fi
    # A build configured without that compiler has the 32-bit program left
    # out: the check runs again.
    cmake -USFX_HAVE_M32_STATIC "$BUILD" >/dev/null
    cmake --build "$BUILD" --target sfxrun sfxrun_stub32 -j 4 >/dev/null
else
    cmake --build "$BUILD" --target sfxrun -j 4 >/dev/null
fi
if [ $# -eq 0 ]; then
    set -- "$WORK"/archives/*.lzh "$RAR_BENCH"/*.RAR
fi
OUT=$WORK/callgrind
mkdir -p "$OUT"

# Count PROGRAM ARCHIVE TAG: total (instructions) and bytes (output) of one
# extraction; the callgrind profile is left in $OUT/NAME.TAG.cg.
Count() {
    name=$(basename "$2")
    rm -rf "$OUT/x"
    valgrind --tool=callgrind --callgrind-out-file="$OUT/$name.$3.cg" \
        "$1" --target "$OUT/x" --answer no "$2" >/dev/null 2>"$OUT/$name.$3.log"
    total=$(sed -n 's/.*Collected : \([0-9]*\).*/\1/p' "$OUT/$name.$3.log")
    bytes=$(find "$OUT/x" -type f -printf '%s\n' | awk '{ s += $1 } END { print s }')
}

# Top NAME TAG: the three functions with the largest own share.
Top() {
    callgrind_annotate "$OUT/$1.$2.cg" 2>/dev/null | grep -E '^ *[0-9,]+ \(' | sed -n '2,4p' |
        sed 's/^ *[0-9,]* ( *\([0-9.]*%\)) *[^:]*:\([A-Za-z0-9_]*\).*/\2 \1/' | tr '\n' ' '
}

if [ $STUB32 = 1 ]; then
    printf '%-16s %12s %9s %9s %6s  %s\n' archive "out bytes" "host /B" "stub32 /B" ratio "top functions (stub32)"
else
    printf '%-16s %12s %14s %7s  %s\n' archive "out bytes" instructions "per B" "top functions"
fi
for a in "$@"; do
    [ -f "$a" ] || continue
    name=$(basename "$a")
    if [ $STUB32 = 1 ]; then
        Count "$BUILD/bench/sfxrun_stub32" "$a" stub32
        stub_total=$total stub_bytes=$bytes
    fi
    Count "$BUILD/platform/host/sfxrun" "$a" host
    if [ $STUB32 = 1 ]; then
        [ "$stub_bytes" = "$bytes" ] || { echo "$name: sfxrun_stub32 wrote $stub_bytes bytes, sfxrun $bytes" >&2; exit 1; }
        awk -v n="$name" -v b="$bytes" -v t="$total" -v s="$stub_total" -v top="$(Top "$name" stub32)" \
            'BEGIN { printf "%-16s %12d %9.2f %9.2f %6.2f  %s\n", n, b, t / b, s / b, s / t, top }'
    else
        awk -v n="$name" -v b="$bytes" -v t="$total" -v top="$(Top "$name" host)" \
            'BEGIN { printf "%-16s %12d %14.0f %7.2f  %s\n", n, b, t, t / b, top }'
    fi
done
rm -rf "$OUT/x"
