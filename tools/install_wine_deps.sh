#!/bin/bash
# Installs, on Debian, what building the stubs and running them under Wine
# needs (the sample job and the end-to-end tests): MinGW-w64, Wine with its
# 32-bit part, its 64-bit part (a 64-bit prefix runs the stubs under WoW64)
# and fonts, Xvfb, ImageMagick, jlha-utils, cmake, g++.
# Further package names may follow on the command line.
# Does nothing when everything is there; needs root otherwise.
set -euo pipefail
PACKAGES="g++-mingw-w64-i686 wine wine32:i386 wine64 xvfb fonts-wine imagemagick jlha-utils cmake g++ $*"
missing=""
for p in $PACKAGES; do
    dpkg -s "$p" >/dev/null 2>&1 || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
if [ "$(id -u)" != 0 ]; then
    echo "missing packages:$missing (run as root to install them)" >&2
    exit 1
fi
echo "installing:$missing"
dpkg --add-architecture i386
apt-get update -qq
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $missing >/dev/null
