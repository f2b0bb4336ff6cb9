#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds Qt 6.4.2 for 64-bit Windows (qtbase: Core, Gui, Widgets, Network, Test, with the
# windows, offscreen and minimal platforms, the Windows style and the Schannel TLS backend)
# with Debian's mingw-w64, from Debian's own qt6-base source, and installs it in PREFIX.
# Hardened as the program is (cmake/Hardening.cmake): every object with the strong stack
# protector, GCC's libssp linked statically into each DLL (no libssp-0.dll to ship). The
# same source gives the same DLLs: source and build paths mapped to /qt6-base and
# /qt6-build, no link time, and the install's strip writes the source's date (the Debian
# changelog's) as the PE time stamp, not the time of the strip.
#
#   scripts/build-qt-mingw.sh PREFIX        (Debian 12, as root; about 5 minutes on 15 cores)
#
# The Windows leg (scripts/ci/windows.sh) runs this only when no ready-made tarball of this
# Qt is at hand. Adds a deb-src entry for bookworm when apt has none. KESTRANE_JOBS sets the
# build's parallelism (default: every core).
set -euo pipefail

if (($# != 1)); then
    echo "usage: $0 PREFIX" >&2
    exit 2
fi
root="$(cd "$(dirname "$0")/.." && pwd)"
prefix=$(realpath -m "$1")
readonly qt_source_version=6.4.2+dfsg-10
jobs=${KESTRANE_JOBS:-$(nproc)}
work=${KESTRANE_QT_BUILD_DIR:-$prefix.build}

# --- the source ------------------------------------------------------------------------------
export DEBIAN_FRONTEND=noninteractive
needs_update=0
if ! grep -Eqs '^[[:space:]]*(deb-src[[:space:]]|Types:.*deb-src)' \
        /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; then
    # No deb-src entry (Debian's container images have none): add one for the release's
    # main archive, signed as the binary entries are.
    cat >/etc/apt/sources.list.d/kestrane-deb-src.sources <<'SOURCES'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
    needs_update=1
fi
missing=()
for p in dpkg-dev cmake ninja-build g++-mingw-w64-x86-64-posix qt6-base-dev-tools; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ! ((needs_update)) && ! apt-get source --print-uris "qt6-base=$qt_source_version" >/dev/null 2>&1; then
    needs_update=1     # a deb-src entry, but apt has not read it yet
fi
if ((needs_update)) || ((${#missing[@]})); then
    apt-get update
fi
if ((${#missing[@]})); then
    apt-get install -y --no-install-recommends "${missing[@]}"
fi

mkdir -p "$work"
cd "$work"
src=$(find . -maxdepth 1 -type d -name 'qt6-base-*' | head -n1)
if [[ -z $src ]]; then
    # Unpacked with Debian's patches applied (its security fixes among them).
    apt-get source "qt6-base=$qt_source_version"
    src=$(find . -maxdepth 1 -type d -name 'qt6-base-*' | head -n1)
fi
src=$(realpath "$src")
echo "Qt source: $src"

# --- configure, build, install ----------------------------------------------------------------
# OpenGL off needs all four switches (with only FEATURE_opengl off, dynamic GL stays on and
# the windows plugin does not compile). Direct2D stays on, only its 1.1 part goes (without
# Direct2D the windows plugin lacks its DirectWrite font database). Tablet events need the
# wintab headers, which the +dfsg source lacks. Every library Qt can bundle is bundled.
# The standard libraries are CMake's own for mingw-w64, after libssp.a.
flags="-fstack-protector-strong -ffile-prefix-map=$src=/qt6-base -ffile-prefix-map=$work/build=/qt6-build"
libraries="-l:libssp.a -lkernel32 -luser32 -lgdi32 -lwinspool -lshell32 -lole32 -loleaut32 -luuid -lcomdlg32 -ladvapi32"
cmake -S "$src" -B "$work/build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw64.cmake" \
    -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DCMAKE_BUILD_TYPE=Release \
    -DBUILD_SHARED_LIBS=ON \
    -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
    -DCMAKE_SHARED_LINKER_FLAGS=-Wl,--no-insert-timestamp \
    -DCMAKE_MODULE_LINKER_FLAGS=-Wl,--no-insert-timestamp \
    -DCMAKE_EXE_LINKER_FLAGS=-Wl,--no-insert-timestamp \
    -DCMAKE_C_STANDARD_LIBRARIES="$libraries" -DCMAKE_CXX_STANDARD_LIBRARIES="$libraries" \
    -DQT_HOST_PATH=/usr \
    -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF \
    -DINPUT_opengl=no -DFEATURE_opengl=OFF -DFEATURE_opengl_dynamic=OFF -DFEATURE_dynamicgl=OFF \
    -DFEATURE_direct2d=ON -DFEATURE_direct2d1_1=OFF \
    -DFEATURE_tabletevent=OFF \
    -DFEATURE_vulkan=OFF -DFEATURE_sql=OFF -DFEATURE_printsupport=OFF -DFEATURE_dbus=OFF \
    -DFEATURE_concurrent=OFF -DFEATURE_xml=OFF -DFEATURE_jpeg=OFF -DFEATURE_zstd=OFF \
    -DFEATURE_brotli=OFF -DFEATURE_openssl=OFF -DFEATURE_androiddeployqt=OFF \
    -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF -DFEATURE_system_png=OFF \
    -DFEATURE_system_jpeg=OFF -DFEATURE_system_freetype=OFF -DFEATURE_system_harfbuzz=OFF \
    -DFEATURE_system_doubleconversion=OFF -DFEATURE_system_libb2=OFF \
    -DFEATURE_png=ON -DFEATURE_freetype=ON -DFEATURE_harfbuzz=ON
cmake --build "$work/build" --parallel "$jobs"
# binutils' strip writes SOURCE_DATE_EPOCH as the PE time stamp, else the time of the strip.
SOURCE_DATE_EPOCH=$(dpkg-parsechangelog -l "$src/debian/changelog" -STimestamp) \
    cmake --install "$work/build" --strip
echo "Qt for Windows installed in $prefix"
