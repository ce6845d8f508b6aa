#!/bin/bash
# Fuzz run of the LHA and RAR stub flows on the host: CI's bounded slice and
# longer campaigns alike.
#
#   fuzz/run.sh [SECONDS] [WORKERS] [TARGET...]
#
# Targets (all by default), each with the corpus it reads:
#   fuzz_lha                  archive      whole LHA self-extracting files
#   fuzz_lha_decoders         decoder      one LHA entry: method, size, data
#   fuzz_lha_decoders_bits32  decoder      the same over the 32-bit bit buffer
#   fuzz_rar                  rar          whole RAR self-extracting files
#   fuzz_rar_blocks           rar_blocks   RAR blocks behind the marker, file
#                                          header checks made to pass
#   fuzz_rar_decoders         rar_decoder  one or two RAR 1.5/2.0 entries
#                                          (LZ, audio, solid continuation)
#   fuzz_rar_decoders_bits32  rar_decoder  the same over the 32-bit bit buffer
#   fuzz_lha_writer           writer       data for the LHA writer, whose archive
#                                          must extract to the same bytes
#
# Builds the clang fuzz configuration into build/fuzz (or $SFX_FUZZ_BUILD;
# SFX_FUZZ_SANITIZE=0 builds without ASan and UBSan, for throughput, into
# build/fuzz-nosan), seeds the corpora from the LHA and RAR archives of
# tests/data, of ../shared/fixtures and ../shared/bench beside the tree when
# present, and from the kept corpus of fuzz/corpus, replays fuzz/regressions,
# then fuzzes for SECONDS of wall time (default 120) with WORKERS fuzzing
# processes in all (default two per target).  With at least one worker per
# target, all targets run side by side for SECONDS; with fewer, each target
# gets an equal share of the worker time, run in slices of at most ten
# minutes through WORKERS slots.  The libFuzzer dictionaries of fuzz/dict
# go with the archive targets.
# Prints executions, coverage (cov and ft as the last slice's libFuzzer
# parent counts them; fuzz/merge.sh measures the merged corpus) and
# findings per target; exits non-zero when
# an input crashed, timed out or broke an invariant.  New findings are left
# in BUILD/findings/TARGET.  Finally both builds of each decoder target
# replay its corpus, and their outcomes must agree.
set -u
cd "$(dirname "$0")/.."
ROOT=$PWD
SECONDS_TO_RUN=${1:-120}
ALL_TARGETS=(fuzz_lha:archive fuzz_lha_decoders:decoder fuzz_lha_decoders_bits32:decoder fuzz_rar:rar
             fuzz_rar_blocks:rar_blocks fuzz_rar_decoders:rar_decoder fuzz_rar_decoders_bits32:rar_decoder
             fuzz_lha_writer:writer)
TARGETS=()
for name in "${@:3}"; do
  for pair in "${ALL_TARGETS[@]}"; do [ "${pair%%:*}" = "$name" ] && TARGETS+=("$pair"); done
  case " ${TARGETS[*]} " in *" $name:"*) ;; *) echo "fuzz: no target $name" >&2; exit 2;; esac
done
[ ${#TARGETS[@]} -gt 0 ] || TARGETS=("${ALL_TARGETS[@]}")
WORKERS=${2:-$((2 * ${#TARGETS[@]}))}
if [ "${SFX_FUZZ_SANITIZE:-1}" = 0 ]; then
  BUILD=${SFX_FUZZ_BUILD:-$ROOT/build/fuzz-nosan} SANITIZE=OFF
else
  BUILD=${SFX_FUZZ_BUILD:-$ROOT/build/fuzz} SANITIZE=ON
fi
MAX_LEN=16384

# SFX_FUZZ_SEED_ONLY=1: only write the seed corpora (from the archives, not
# the kept corpus) into BUILD/corpus and stop; fuzz/merge.sh uses it.
SEED_ONLY=${SFX_FUZZ_SEED_ONLY:-0}
if [ "$SEED_ONLY" != 1 ] && ! command -v clang++ >/dev/null; then
  echo "fuzz: clang++ not found" >&2
  exit 2
fi
mkdir -p "$BUILD"
[ "$SEED_ONLY" = 1 ] || cmake -S "$ROOT" -B "$BUILD" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSFX_FUZZ=ON -DSFX_SANITIZE=$SANITIZE >"$BUILD/configure.log" 2>&1 ||
  { cat "$BUILD/configure.log"; exit 2; }
[ "$SEED_ONLY" = 1 ] || cmake --build "$BUILD" -j"$(nproc)" --target "${ALL_TARGETS[@]%%:*}" >"$BUILD/build.log" 2>&1 ||
  { tail -40 "$BUILD/build.log"; exit 2; }

# Seeds: every LHA archive, the project's copies first; content-named, so a
# file present in both places is kept once.
mkdir -p "$BUILD/findings"
for pair in "${ALL_TARGETS[@]}"; do mkdir -p "$BUILD/corpus/${pair##*:}"; done
# The kept corpus of earlier campaigns (merged and minimised).
for dir in "$ROOT"/fuzz/corpus/*/; do
  [ "$SEED_ONLY" != 1 ] && [ -d "$dir" ] && [ -d "$BUILD/corpus/$(basename "$dir")" ] && cp "$dir"* "$BUILD/corpus/$(basename "$dir")/" 2>/dev/null
done
SOURCES=("$ROOT/tests/data/lha")
[ -d "$ROOT/../shared/fixtures/lha" ] && SOURCES+=("$ROOT/../shared/fixtures/lha")
python3 - "$BUILD/corpus" "$MAX_LEN" "${SOURCES[@]}" <<'EOF'
import hashlib, os, struct, sys

corpus, max_len, sources = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
methods = [b"lh0", b"lh1", b"lh4", b"lh5", b"lh6", b"lzs", b"lz5", b"lz4"]

def keep(kind, data):
    name = hashlib.sha1(data).hexdigest()
    path = os.path.join(corpus, kind, name)
    if not os.path.exists(path):
        with open(path, "wb") as f:
            f.write(data)

def entries(a):
    # Walks level 0/1/2 headers from offset 0; yields (method, unpacked, packed data).
    p = 0
    while p + 21 <= len(a) and a[p] != 0:
        level = a[p + 20]
        method = a[p + 3:p + 6]
        packed, unpacked = struct.unpack_from("<iI", a, p + 7)
        if level == 2:
            size = struct.unpack_from("<H", a, p)[0]
        elif level in (0, 1):
            size = a[p] + 2
            if level == 1:
                o = p + size - 2
                while o + 2 <= len(a):
                    ext = struct.unpack_from("<H", a, o)[0]
                    if ext == 0:
                        break
                    size += ext
                    packed -= ext
                    o += ext
        else:
            return
        if size < 21 or packed < 0:
            return
        yield method, unpacked, a[p + size:p + size + packed]
        p += size + packed

count = [0, 0]
for src in sources:
    for dirpath, _, files in sorted(os.walk(src)):
        for f in sorted(files):
            if not f.lower().endswith((".lzh", ".lha", ".lzs", ".pma")):
                continue
            a = open(os.path.join(dirpath, f), "rb").read()
            keep("archive", a[:max_len])
            count[0] += 1
            for method, unpacked, data in entries(a):
                if method in methods:
                    keep("decoder", bytes([methods.index(method)]) + struct.pack("<I", unpacked) + data[:max_len - 5])
                    count[1] += 1
# A few small archives behind a balanced 512-byte stub, once plain and once
# after a hidden entry named "!", so the stub check and the skip are seeded.
def level0(name, data):
    body = b"-lh0-" + struct.pack("<iiI", len(data), len(data), 0x4B2F6000) + bytes([0x20, 0, len(name)]) + name
    return bytes([len(body), sum(body) & 0xFF]) + body + data

stub = bytearray((i * 37 + 11) & 0xFF for i in range(508))
balance = 0
for i in range(0, 508, 4):
    balance ^= struct.unpack_from("<I", stub, i)[0]
stub += struct.pack("<I", balance)
small = sorted(os.listdir(os.path.join(corpus, "archive")))
small = [n for n in small if os.path.getsize(os.path.join(corpus, "archive", n)) < 2048][:8]
for n in small:
    a = open(os.path.join(corpus, "archive", n), "rb").read()
    keep("archive", bytes(stub) + a)
    keep("archive", bytes(stub) + level0(b"!", b"hidden") + a)
# Names and repeats that the fixtures lack: directory entries, setup
# programs, device names, dot components, a read-only file given twice.
names = [(b"lhd", b"d/e/", b"", 0x10), (b"lh0", b"d/e/SETUP.EXE", b"MZ", 0x20), (b"lh0", b"setup.exe", b"MZ", 0x20),
         (b"lh0", b"CON", b"c", 0x20), (b"lh0", b"d\\aux.txt", b"a", 0x20), (b"lh0", b"../x/./y. ", b"x", 0x20),
         (b"lh0", b"ro.txt", b"1", 0x21), (b"lh0", b"ro.txt", b"2", 0x27), (b"lh0", b"x", b"", 0x20)]
def entry0(method, name, data, attr):
    body = b"-" + method + b"-" + struct.pack("<iiI", len(data), len(data), 0x4B2F6000) + bytes([attr, 0, len(name)]) + name
    return bytes([len(body), sum(body) & 0xFF]) + body + data
keep("archive", b"".join(entry0(*n) for n in names) + b"\0")
# Long runs of one bit pattern for every method: the adaptive code of -lh1-
# is rebuilt only after some 32,000 symbols, which no small fixture reaches.
for selector in range(len(methods)):
    for fill in (b"\0", b"\xff", b"\x55"):
        keep("decoder", bytes([selector]) + struct.pack("<I", 1000000) + fill * 12000)
# Writer inputs (option byte, then the file): words, a run, noise and a
# period at the farthest -lh5- distance, at levels 1, 6 and 9 of both
# methods and both header levels.
import random
rng = random.Random(22)
words = [bytes(rng.choice(b"etaoinshrdlu") for _ in range(rng.randint(1, 8))) for _ in range(300)]
texts = [b" ".join(rng.choice(words) for _ in range(2500))[:max_len - 1],
         b"\0" * 5000 + b"ab" * 300,
         bytes(rng.getrandbits(8) for _ in range(3000)),
         bytes(rng.getrandbits(8) for _ in range(8192)) * 2,
         b"x"]
for options in (0, 5, 8, 0x10 | 5, 0x10 | 8, 0x20 | 0x40 | 2, 0x70 | 8):
    for t in texts:
        keep("writer", bytes([options]) + t[:max_len - 1])
print("fuzz: seeded from %d archives, %d entries" % tuple(count))
EOF

# RAR seeds: every RAR archive (volumes too), the project's copies first,
# cut after the last whole block that fits MAX_LEN so that the walk still
# ends at the end of the file; a few behind a balanced RAR stub; and built
# archives with what the fixtures lack.  RAR decoder seeds (the input layout
# of FuzzRarDecoder in fuzz_entry.h): the copies in fuzz/seeds, then every
# compressed 1.5/2.0 entry of those archives that starts a stream, alone,
# and in a solid archive with the entry after it, so that continued
# streams, the tables that end an entry and audio data are seeded.  Data
# too long for MAX_LEN is cut, with UNP_SIZE lowered to what the kept part
# should still give and the FILE_CRCs taken from the data (a cut RAR 1.5
# entry still fails, since it must use its data up, but only after
# decoding what it holds).
cp "$ROOT"/fuzz/seeds/rar_decoder/*.in "$BUILD/corpus/rar_decoder/" 2>/dev/null
RAR_SOURCES=("$ROOT/tests/data/rar")
[ -d "$ROOT/../shared/fixtures/rar" ] && RAR_SOURCES+=("$ROOT/../shared/fixtures/rar")
# The benchmark's archives are large: each gives its first blocks and the
# first MAX_LEN bytes of its entries' data.
[ -d "$ROOT/../shared/bench/rar" ] && RAR_SOURCES+=("$ROOT/../shared/bench/rar")
python3 - "$BUILD/corpus" "$MAX_LEN" "${RAR_SOURCES[@]}" <<'EOF_RAR'
import hashlib, os, re, struct, sys, zlib

corpus, max_len, sources = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
room = max_len - 23
MARKER = b"Rar!\x1a\x07\x00"

def keep(kind, data):
    path = os.path.join(corpus, kind, hashlib.sha1(data).hexdigest())
    if not os.path.exists(path):
        with open(path, "wb") as f:
            f.write(data)

def fitting_prefix(a):
    # The marker, the main header and the blocks that fit whole.
    m = a.find(MARKER)
    if m < 0 or m + 20 > len(a):
        return a[:max_len]
    p = m + 7 + struct.unpack_from("<H", a, m + 12)[0]
    end = p
    while p + 7 <= len(a) and p <= max_len:
        flags, size = struct.unpack_from("<HH", a, p + 3)
        if a[p + 2] == 0x74 and p + 32 <= len(a):
            size += struct.unpack_from("<I", a, p + 7)[0]
        elif flags & 0x8000 and p + 11 <= len(a):
            size += struct.unpack_from("<I", a, p + 7)[0]
        if size < 7 or p + size > max_len:
            break
        p += size
        end = p
    return a[:max(end, m + 20)]

def keep_blocks(a):
    # The block target's input: what follows the marker.
    m = a.find(MARKER)
    if m >= 0:
        keep("rar_blocks", a[m + 7:])

def stub():
    s = bytearray((i * 37 + 11) & 0xFF for i in range(512))
    s[0:2] = b"MZ"
    s[28:32] = b"ROVE"
    x = 0
    for i in range(0, 508, 4):
        x ^= struct.unpack_from("<I", s, i)[0]
    s[508:512] = struct.pack("<I", x)
    return bytes(s)

def file_blocks(a):
    # (HEAD_FLAGS, UNP_SIZE, FILE_CRC, UNP_VER, METHOD, packed data) of each
    # file block, walking from the marker.
    m = a.find(MARKER)
    if m < 0 or m + 20 > len(a):
        return 0, []
    solid = struct.unpack_from("<H", a, m + 10)[0] & 0x0008
    p = m + 7 + struct.unpack_from("<H", a, m + 12)[0]
    out = []
    while p + 7 <= len(a):
        flags, size = struct.unpack_from("<HH", a, p + 3)
        if a[p + 2] == 0x74 and p + 32 <= len(a):
            pack, unp, _, crc, _, ver, method = struct.unpack_from("<IIBIIBB", a, p + 7)
            out.append((flags, unp, crc, ver, method, a[p + size:p + size + pack]))
            p += size + pack
        else:
            p += size + (struct.unpack_from("<I", a, p + 7)[0] if flags & 0x8000 and p + 11 <= len(a) else 0)
        if size < 7:
            break
    return solid, out

def kind(e):
    flags, _, _, ver, method, _ = e
    return (1 if ver == 15 else 0) | (2 if flags & 0x0010 else 0) | (((method - 0x31) % 5) << 2)

def cut(e, n):
    # The first n bytes of the entry's data and the size they should give.
    flags, unp, crc, ver, method, data = e
    if n >= len(data):
        return data, unp, crc, False
    return data[:n], unp * n // len(data) * 3 // 4, 0, True

def decoder_input(solid, entries):
    # A first entry of two keeps all its data while the second still gets
    # some, since only a whole first entry leaves the state the second
    # builds on.
    first = len(entries[0][5])
    if len(entries) == 2 and first + min(len(entries[1][5]), 1024) > room:
        first = room // 2
    parts = [cut(entries[0], min(first, room))]
    if len(entries) == 2:
        parts.append(cut(entries[1], room - len(parts[0][0])))
    learn = any(p[3] for p in parts)
    flags = (1 if solid else 0) | (2 if len(entries) == 2 else 0) | (4 if learn else 0)
    kinds = [kind(e) for e in entries] + [0]
    sizes = b"".join(struct.pack("<II", p[1], p[2]) for p in parts) + bytes(16 - 8 * len(parts))
    return bytes([flags, kinds[0], kinds[1]]) + sizes + struct.pack("<I", len(parts[0][0])) + b"".join(p[0] for p in parts)

count = [0, 0]
small = []
for src in sources:
    for dirpath, _, files in sorted(os.walk(src)):
        for f in sorted(files):
            if not re.search(r"\.(rar|r\d\d)$", f.lower()):
                continue
            whole = open(os.path.join(dirpath, f), "rb").read()
            a = fitting_prefix(whole)
            keep("rar", a)
            keep_blocks(a)
            count[0] += 1
            if len(a) < 2048:
                small.append(a)
            solid, entries = file_blocks(whole)
            usable = [e[3] in (15, 20) and 0x31 <= e[4] <= 0x35 and not e[0] & 0x0007 for e in entries]
            for i, e in enumerate(entries):
                # A continued entry fails without the one before it.
                continued = solid and (i > 0 if e[3] == 15 else e[0] & 0x0010)
                if not usable[i] or continued:
                    continue
                keep("rar_decoder", decoder_input(solid, [e]))
                count[1] += 1
                if solid and i + 1 < len(entries) and usable[i + 1]:
                    keep("rar_decoder", decoder_input(solid, [e, entries[i + 1]]))
                    count[1] += 1
for a in small[:8]:
    keep("rar", stub() + a)

def block(kind, flags, body=b"", added=b""):
    head = struct.pack("<BHH", kind, flags, 7 + (4 if flags & 0x8000 else 0) + len(body))
    if flags & 0x8000:
        head += struct.pack("<I", len(added))
    head += body
    return struct.pack("<H", zlib.crc32(head) & 0xFFFF) + head + added

def entry(name, data, flags=0x8000, host=0, ver=20, method=b"0", attr=0x20, after=b"", unp=None):
    fixed = struct.pack("<BHHIIBIIBcHI", 0x74, flags, 32 + len(name) + len(after), len(data),
                        len(data) if unp is None else unp, host, zlib.crc32(data), 0x4B2F6000, ver, method,
                        len(name), attr)
    return struct.pack("<H", zlib.crc32(fixed + name) & 0xFFFF) + fixed + name + after + data

def archive(blocks, main_flags=0):
    main = struct.pack("<BHH", 0x73, main_flags, 13) + bytes(6)
    return MARKER + struct.pack("<H", zlib.crc32(main) & 0xFFFF) + main + b"".join(blocks)

names = [entry(b"d", b"", attr=0x10), entry(b"d\\u", b"", flags=0x80E0, host=3, attr=0x41ED),
         entry(b"d\\u\\SETUP.EXE", b"MZ"), entry(b"setup.exe", b"MZ", host=2), entry(b"CON", b"c"),
         entry(b"d\\aux.txt", b"a"), entry(b"..\\x\\.\\y. ", b"x"), entry(b"\\lead", b"l"),
         entry(b"ro.txt", b"1", attr=0x21), entry(b"ro.txt", b"2", attr=0x27),
         entry(b"after.txt", b"data", after=b"comment"), entry(b"uni.txt\0\x04_B5", b"u", host=2)]
keep("rar", archive(names))
keep_blocks(archive(names))
keep("rar", stub() + archive(names))
refusals = [entry(b"enc", b"e", flags=0x8004), entry(b"split", b"s", flags=0x8002), entry(b"v29", b"v", ver=29),
            entry(b"m6", b"m", method=b"6"), entry(b"v15", b"stored", ver=15), entry(b"sizes", b"abc", unp=4),
            block(0x78, 0xC000, bytes(15), bytes(40)), block(0x75, 0, b"cmt"), entry(b"z", b"z"), block(0x7B, 0x4000)]
keep("rar", archive(refusals))
keep("rar", archive(refusals, 0x0008))
keep_blocks(archive(refusals))
keep_blocks(archive(refusals, 0x0008))
# Compressed entries of random data, so that the decoders see input.
for ver, method in ((20, b"3"), (20, b"5"), (15, b"3")):
    data = hashlib.sha256(method).digest() * 64
    keep("rar", archive([entry(b"c", data, ver=ver, method=method, unp=4 * len(data)), entry(b"s", b"s")]))
print("fuzz: seeded RAR from %d archives, the RAR decoders from %d entries and pairs" % tuple(count))
EOF_RAR


[ "$SEED_ONLY" = 1 ] && exit 0

# Every input that ever failed must pass now.
status=0
for pair in "${TARGETS[@]}"; do
  target=${pair%%:*} kind=${pair##*:}
  inputs=("$ROOT"/fuzz/regressions/$kind/*)
  [ -e "${inputs[0]}" ] || continue
  if ! "$BUILD/fuzz/$target" -runs=1 "${inputs[@]}" >"$BUILD/regressions-$target.log" 2>&1; then
    echo "fuzz: a regression input fails $target again:"; tail -30 "$BUILD/regressions-$target.log"
    status=1
  fi
done
echo "fuzz: regression inputs replayed, status $status"

dict_for() {
  case $1 in
    archive) echo "-dict=$ROOT/fuzz/dict/lha.dict" ;;
    rar|rar_blocks) echo "-dict=$ROOT/fuzz/dict/rar.dict" ;;
  esac
}

# fuzz_slice TARGET KIND FORKS SECONDS LOG: one libFuzzer run (a parent and
# FORKS fuzzing children) over the target's corpus.
fuzz_slice() {
  SFX_FUZZ_SCRATCH=$SCRATCH "$BUILD/fuzz/$1" -fork="$3" -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 \
    -max_total_time="$4" -max_len=$MAX_LEN -timeout=10 -rss_limit_mb=2048 $(dict_for "$2") \
    -artifact_prefix="$BUILD/findings/$1/" -print_final_stats=1 "$BUILD/corpus/$2" >"$5" 2>&1 </dev/null
}

SCRATCH=$(mktemp -d /dev/shm/sfx_fuzz_run.XXXXXX 2>/dev/null || mktemp -d)
trap 'rm -rf "$SCRATCH"' EXIT
START_MARK=$BUILD/findings/.start
touch "$START_MARK"
count=${#TARGETS[@]}
for pair in "${TARGETS[@]}"; do
  mkdir -p "$BUILD/findings/${pair%%:*}"
  rm -f "$BUILD/run-${pair%%:*}".*.log
done
if [ "$WORKERS" -ge "$count" ]; then
  # All targets side by side, the workers shared out.
  pids=()
  for i in "${!TARGETS[@]}"; do
    pair=${TARGETS[$i]}
    forks=$((WORKERS / count + (i < WORKERS % count ? 1 : 0)))
    fuzz_slice "${pair%%:*}" "${pair##*:}" "$forks" "$SECONDS_TO_RUN" "$BUILD/run-${pair%%:*}.1.log" &
    pids+=($!)
  done
  for pid in "${pids[@]}"; do wait "$pid"; done
else
  # An equal share of worker time per target, in slices taken in turn
  # through WORKERS slots.
  share=$((SECONDS_TO_RUN * WORKERS / count))
  slices=$(((share + 599) / 600))
  slice=$((share / slices))
  queue=()
  for ((n = 1; n <= slices; n++)); do
    for pair in "${TARGETS[@]}"; do queue+=("$pair:$n"); done
  done
  running=0
  for item in "${queue[@]}"; do
    if [ "$running" -ge "$WORKERS" ]; then wait -n; running=$((running - 1)); fi
    IFS=: read -r target kind n <<<"$item"
    fuzz_slice "$target" "$kind" 1 "$slice" "$BUILD/run-$target.$n.log" &
    running=$((running + 1))
  done
  wait
fi

for pair in "${TARGETS[@]}"; do
  target=${pair%%:*} kind=${pair##*:}
  execs=0 took=0
  for log in "$BUILD/run-$target".*.log; do
    last=$(grep -E '^#[0-9]+' "$log" | tail -1)
    execs=$((execs + $(echo "${last:-#0}" | sed -E 's/^#([0-9]+).*/\1/')))
    took=$((took + $(echo "$last" | sed -nE 's/.* time: ([0-9]+)s.*/\1/p' | grep . || echo 0)))
    cov=$(echo "$last" | sed -nE 's/.*cov: ([0-9]+) ft: ([0-9]+).*/cov \1 ft \2/p')
  done
  rate=$((execs / (took > 0 ? took : 1)))
  found=$(find "$BUILD/findings/$target" -type f -newer "$START_MARK" | wc -l)
  echo "fuzz $target: $execs executions, $rate exec/s, ${cov:-no coverage line}, corpus $(ls "$BUILD/corpus/$kind" | wc -l), new findings $found"
  if [ "$found" -gt 0 ]; then
    find "$BUILD/findings/$target" -type f -newer "$START_MARK" | sed 's/^/  /'
    cat "$BUILD/run-$target".*.log | grep -E 'ERROR: |invariant broken|SUMMARY' | sort | uniq -c | head -20
    status=1
  fi
done
# The 32- and 64-bit bit buffers must decode every decoder input alike: both
# builds of each decoder target replay their corpus side by side.
COMPARE=(decoder:fuzz_lha_decoders:fuzz_lha_decoders_bits32 rar_decoder:fuzz_rar_decoders:fuzz_rar_decoders_bits32)
pids=()
for triple in "${COMPARE[@]}"; do
  IFS=: read -r kind wide narrow <<<"$triple"
  for target in "$wide:64" "$narrow:32"; do
    rm -f "$BUILD/outcomes-$kind-${target##*:}"
    SFX_FUZZ_SCRATCH=$SCRATCH SFX_FUZZ_OUTCOMES=$BUILD/outcomes-$kind-${target##*:} \
      "$BUILD/fuzz/${target%%:*}" -runs=0 -max_len=$MAX_LEN "$BUILD/corpus/$kind" \
      >"$BUILD/compare-$kind-${target##*:}.log" 2>&1 </dev/null &
    pids+=($!)
  done
done
for pid in "${pids[@]}"; do wait "$pid"; done
for triple in "${COMPARE[@]}"; do
  kind=${triple%%:*}
  python3 - "$BUILD" "$kind" <<'EOF2' || status=1
import os, sys
build, kind = sys.argv[1], sys.argv[2]
def load(name):
    with open(os.path.join(build, name)) as f:
        return dict(line.split() for line in f if line.strip())
a, b = load("outcomes-%s-64" % kind), load("outcomes-%s-32" % kind)
both = set(a) & set(b)
differ = sorted(k for k in both if a[k] != b[k])
def fnv(data):
    h = 0xcbf29ce484222325
    for c in data:
        h = ((h ^ c) * 0x100000001b3) & 0xFFFFFFFFFFFFFFFF
    return "%016x" % h
print("fuzz: 32- and 64-bit bit buffers compared over %d %s inputs, %d differ" % (len(both), kind, len(differ)))
if differ:
    corpus = os.path.join(build, "corpus", kind)
    for n in sorted(os.listdir(corpus)):
        if fnv(open(os.path.join(corpus, n), "rb").read()) in differ:
            print("  " + os.path.join(corpus, n))
    sys.exit(1)
EOF2
done
exit $status
