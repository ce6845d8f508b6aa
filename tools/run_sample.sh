#!/bin/bash
# The sample job: build the stubs, make a self-extracting file from the
# bundled sample archive (tests/data/sample/sample.lzh), run it under Wine on
# a private X display, let the test driver type the folder build/sample/out
# into its dialog and press Extract, and print what was extracted.
#
#   tools/run_sample.sh            (as root on Debian it installs what is missing)
#
# Leaves build/sample/sample.exe (the self-extractor, usable on Windows) and
# build/sample/out/ (the extracted files).  Exits non-zero when anything fails
# or the extracted files differ from tests/data/sample/src.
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

echo "== making build/sample/sample.exe = lhasfx.exe + tests/data/sample/sample.lzh"
cat build/win32/lhasfx.exe tests/data/sample/sample.lzh > "$OUT/sample.exe"
rm -rf "$OUT/out"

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

echo "== running sample.exe under Wine, extracting into build/sample/out"
EXE=$(winepath -w "$OUT/sample.exe")
DIR=$(winepath -w "$OUT")
TARGET=$(winepath -w "$OUT")\\out
cat > "$OUT/script.txt" <<EOF
start "${EXE//\\/\\\\}" "${DIR//\\/\\\\}"
target
type "${TARGET//\\/\\\\}"
press Extract
exit 0
EOF
wine "$OUT/driver.exe" "$(winepath -w "$OUT/script.txt")"

echo "== extracted files"
(cd "$OUT/out" && find . -type f -printf '%TY-%Tm-%Td %TH:%TM %8s  %P\n' | sort -k4)
diff -r "$ROOT/tests/data/sample/src" "$OUT/out"
echo "== the extracted files equal tests/data/sample/src"
