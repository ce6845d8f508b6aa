#!/bin/bash
# Installs, on Debian, what building the stubs and running them under Wine
# needs (the sample job and the end-to-end tests): MinGW-w64, Wine with its
# 32-bit part, its 64-bit part (a 64-bit prefix runs the stubs under WoW64)
# and fonts, Xvfb, ImageMagick, jlha-utils, cmake, g++, and the ja_JP.UTF-8
# locale (Wine runs with code page 932 only when that locale is generated:
# the double-byte name tests).
# Further package names may follow on the command line.
# Does nothing when everything is there; needs root otherwise.
set -euo pipefail
PACKAGES="g++-mingw-w64-i686 wine wine32:i386 wine64 xvfb fonts-wine imagemagick jlha-utils cmake g++ locales $*"
missing=""
for p in $PACKAGES; do
    dpkg -s "$p" >/dev/null 2>&1 || missing="$missing $p"
done
have_locale() { locale -a 2>/dev/null | grep -qi '^ja_JP\.utf-\?8$'; }
[ -z "$missing" ] && have_locale && exit 0
if [ "$(id -u)" != 0 ]; then
    [ -n "$missing" ] && echo "missing packages:$missing (run as root to install them)" >&2
    have_locale || echo "missing locale ja_JP.UTF-8 (run as root to generate it)" >&2
    exit 1
fi
if [ -n "$missing" ]; then
    echo "installing:$missing"
    dpkg --add-architecture i386
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $missing >/dev/null
fi
if ! have_locale; then
    echo "generating the locale ja_JP.UTF-8"
    grep -q '^ja_JP.UTF-8 UTF-8' /etc/locale.gen 2>/dev/null || echo 'ja_JP.UTF-8 UTF-8' >> /etc/locale.gen
    locale-gen >/dev/null
fi
