#!/bin/bash
# Preflight of a finished self-extracting program under Wine: starts the real
# stub headless, extracts as a user would and compares what landed with what
# the archive lists (contents by CRC, sizes, times, attributes).
#
#   tools/preflight.sh FILE.exe [--answers FILE] [--keep]
#
# Installs what it needs when run as root (tools/install_wine_deps.sh),
# builds the host tool mksfx (build/host) when it is missing, and runs
# tools/preflight.py, whose exit status it returns: 0 when everything landed
# as listed, 1 on any difference, 2 when the check cannot run.
set -uo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
"$ROOT/tools/install_wine_deps.sh" >&2 || exit 2
if [ ! -x "$ROOT/build/host/tools/mksfx" ]; then
    { cmake -S "$ROOT" -B "$ROOT/build/host" -DCMAKE_BUILD_TYPE=RelWithDebInfo &&
        cmake --build "$ROOT/build/host" --target mksfx -j4; } >&2 || exit 2
fi
exec python3 "$ROOT/tools/preflight.py" "$@"
