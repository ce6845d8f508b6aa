#!/bin/bash
# The sample job: build both stubs and the tools, install them into
# build/sample/install, make the LHA self-extractor from the folder
# tests/data/sample/src with the installed mksfx (mksfx DIR OUT.exe, which
# packs it and takes the installed lhasfx.exe) and the RAR one by joining
# rarsfx.exe and tests/data/sample/sample.rar, run each under Wine on a
# private X display, let the test driver type a folder under build/sample
# into its dialog and press Extract, and print what was extracted.
#
#   tools/run_sample.sh            (as root on Debian it installs what is missing)
#
# Leaves build/sample/sample.exe and build/sample/sample_rar.exe (the
# self-extractors, usable on Windows) and build/sample/out/ and
# build/sample/out_rar/ (the extracted files).  Exits non-zero when anything
# fails, when the LHA sample's files differ from tests/data/sample/src, or
# when the RAR sample's files are not exactly those listed in
# tests/data/sample/sample_rar.sha256, with those SHA-256 sums.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
OUT=$ROOT/build/sample
"$ROOT/tools/install_wine_deps.sh"

echo "== building the stubs"
cd "$ROOT"
[ -f build/win32/CMakeCache.txt ] ||
    cmake -S . -B build/win32 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake >/dev/null
cmake --build build/win32 -j "$(nproc)" >/dev/null
mkdir -p "$OUT"
i686-w64-mingw32-g++ -O2 -static -mconsole -o "$OUT/driver.exe" tests/wine/driver.cpp

for stub in build/win32/lhasfx.exe build/win32/rarsfx.exe; do
    echo "   $stub: $(stat -c %s "$stub") bytes"
done

echo "== building the tools and installing them with both stubs into build/sample/install"
[ -f build/host/CMakeCache.txt ] ||
    cmake -S . -B build/host -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/host -j "$(nproc)" --target mksfx stub_balance >/dev/null
rm -rf "$OUT/install"
cmake --install build/host --prefix "$OUT/install" >/dev/null
MKSFX=$OUT/install/bin/mksfx

echo "== making build/sample/sample.exe from the folder tests/data/sample/src"
echo "   mksfx tests/data/sample/src build/sample/sample.exe"
"$MKSFX" tests/data/sample/src "$OUT/sample.exe" | sed 's/^/   /'
echo "== making build/sample/sample_rar.exe = rarsfx.exe + tests/data/sample/sample.rar"
"$MKSFX" "$OUT/install/share/vellumark_sfx/rarsfx.exe" tests/data/sample/sample.rar "$OUT/sample_rar.exe" |
    sed 's/^/   /'
rm -rf "$OUT/out" "$OUT/out_rar"

# One X display and one 32-bit Wine prefix of our own.
DISPLAY_NUMBER=91
while [ -e /tmp/.X11-unix/X$DISPLAY_NUMBER ] || [ -e /tmp/.X$DISPLAY_NUMBER-lock ]; do
    DISPLAY_NUMBER=$((DISPLAY_NUMBER + 1))
done
Xvfb :$DISPLAY_NUMBER -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
XVFB_PID=$!
export DISPLAY=:$DISPLAY_NUMBER WINEPREFIX=$OUT/prefix WINEARCH=win32 WINEDEBUG=-all TZ=UTC
cleanup() {
    wineserver -k >/dev/null 2>&1 || true
    kill "$XVFB_PID" 2>/dev/null && wait "$XVFB_PID" 2>/dev/null || true
}
trap cleanup EXIT
for _ in $(seq 100); do [ -e /tmp/.X11-unix/X$DISPLAY_NUMBER ] && break; sleep 0.05; done

if [ ! -f "$WINEPREFIX/.ready" ]; then
    echo "== preparing a Wine prefix in build/sample/prefix"
    rm -rf "$WINEPREFIX"
    WINEDLLOVERRIDES="mscoree,mshtml=" wineboot -i >/dev/null 2>&1
    wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f >/dev/null 2>&1
    mkdir -p "$WINEPREFIX/drive_c/windows/Fonts"
    cp /usr/share/wine/fonts/* "$WINEPREFIX/drive_c/windows/Fonts/"
    touch "$WINEPREFIX/.ready"
fi

# extract NAME OUTDIR CAPTION: runs build/sample/NAME.exe under Wine and
# extracts into build/sample/OUTDIR through its dialog, whose caption the
# driver expects, then lists the extracted files.
extract() {
    local exe dir target
    echo "== running $1.exe under Wine, extracting into build/sample/$2"
    exe=$(winepath -w "$OUT/$1.exe")
    dir=$(winepath -w "$OUT")
    target=$(winepath -w "$OUT")\\$2
    cat > "$OUT/script.txt" <<EOF
caption "$3"
start "${exe//\\/\\\\}" "${dir//\\/\\\\}"
target
type "${target//\\/\\\\}"
press Extract
exit 0
EOF
    wine "$OUT/driver.exe" "$(winepath -w "$OUT/script.txt")"
    echo "== extracted files"
    (cd "$OUT/$2" && find . -type f -printf '%TY-%Tm-%Td %TH:%TM %8s  %P\n' | sort -k4)
}

extract sample out "Vellumark - Self-Extracting LHA Archive"
diff -r "$ROOT/tests/data/sample/src" "$OUT/out"
echo "== the extracted files equal tests/data/sample/src"

extract sample_rar out_rar "Vellumark - Self-Extracting RAR Archive"
(cd "$OUT/out_rar" && sha256sum --quiet -c "$ROOT/tests/data/sample/sample_rar.sha256")
diff <(cd "$OUT/out_rar" && find . -type f -printf '%P\n' | sort) \
    <(awk '{print $2}' "$ROOT/tests/data/sample/sample_rar.sha256" | sort)
echo "== the extracted files are those of tests/data/sample/sample_rar.sha256, with those SHA-256 sums"
