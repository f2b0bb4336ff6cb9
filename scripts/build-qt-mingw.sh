#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds Qt 6.8.2 for 64-bit Windows (qtbase: Core, Gui, Widgets, Network, Test, with the
# windows, offscreen and minimal platforms, the Windows styles and the Schannel TLS backend)
# with Debian 13's mingw-w64 (GCC 14), from Debian 13's own qt6-base source with its
# security updates, and installs it in PREFIX, or makes the tarball the Windows build pins
# (scripts/ci/windows-qt.sh), the same bytes. Hardened as the program is
# (cmake/Hardening.cmake): every object with the strong stack protector, GCC's libssp linked
# statically into each DLL (no libssp-0.dll to ship). The same source gives the same bytes:
# source and build paths mapped to /qt6-base and /qt6-build, no link time, the source's
# date (the Debian changelog's) as SOURCE_DATE_EPOCH for the whole build (rcc's resource
# times, the SBOM's dates, the PE time stamp the install's strip writes), a tarball with
# sorted names, that date and owner 0.
#
#   scripts/build-qt-mingw.sh PREFIX            Qt installed in PREFIX
#   scripts/build-qt-mingw.sh --tarball FILE    the tarball, and its sha256 against the pinned
#   scripts/build-qt-mingw.sh --check           the tarball in a temporary folder: its sha256
#                                               must be the pinned one (fails otherwise)
#
# On Debian 13, as root; about 5 minutes on 8 cores. On Debian 12 it runs itself in the
# Debian 13 root (scripts/ci/debian13.sh run --host-network, for apt). The Windows leg
# (scripts/ci/windows.sh) runs it only when no ready-made tarball of this Qt is at hand.
# Adds a deb-src entry for Debian 13 when apt has none. It builds at fixed paths under /q68
# (one build at a time): Qt's text files (pkg-config files, qt.toolchain.cmake, the SBOM)
# hold them, and the pinned tarball was built there. KESTRANE_JOBS sets the build's
# parallelism (default: every core).
set -euo pipefail

usage() {
    echo "usage: $0 PREFIX | --tarball FILE | --check" >&2
    exit 2
}
root="$(cd "$(dirname "$0")/.." && pwd)"
mode=prefix
case ${1:-} in
    --tarball) (($# == 2)) || usage; mode=tarball out=$(realpath -m "$2") ;;
    --check) (($# == 1)) || usage; mode=check ;;
    -* | '') usage ;;
    *) (($# == 1)) || usage; prefix=$(realpath -m "$1") ;;
esac

# shellcheck source=lib/debian.sh
source "$root/scripts/lib/debian.sh"
release=$(. /etc/os-release 2>/dev/null; echo "${VERSION_CODENAME:-}")
if [[ $release != "$debian13" ]]; then
    echo "build-qt-mingw.sh: on $release: in the Debian 13 root (scripts/ci/debian13.sh run)"
    exec bash "$root/scripts/ci/debian13.sh" run --host-network bash scripts/build-qt-mingw.sh "$@"
fi

readonly qt_source_version=6.8.2+dfsg-9+deb13u2
# The pinned tarball's name and sha256.
fail() { echo "build-qt-mingw.sh: FAILED: $*" >&2; exit 1; }
say() { echo "build-qt-mingw.sh: $*"; }
# shellcheck source=ci/windows-qt.sh
source "$root/scripts/ci/windows-qt.sh"
jobs=${KESTRANE_JOBS:-$(nproc)}
# The paths the pinned tarball was built at.
top=/q68
src_dir=$top/src
build_dir=$top/w1/qt-build
install_dir=$top/w1/inst/qt6-mingw
toolchain=$top/toolchain-mingw64.cmake

# --- the source ------------------------------------------------------------------------------
export DEBIAN_FRONTEND=noninteractive
needs_update=0
if ! grep -Eqs '^[[:space:]]*(deb-src[[:space:]]|Types:.*deb-src)' \
        /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; then
    # No deb-src entry (Debian's container images and debootstrap have none): add one for the
    # release's archive and its security updates, signed as the binary entries are.
    cat >/etc/apt/sources.list.d/kestrane-deb-src.sources <<SOURCES
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: $debian13 $debian13-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: $debian13-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
    needs_update=1
fi
missing=()
for p in dpkg-dev cmake ninja-build g++-mingw-w64-x86-64-posix qt6-base-dev-tools qt6-base-dev xz-utils; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ! ((needs_update)) && ! apt-get source --print-uris "qt6-base=$qt_source_version" >/dev/null 2>&1; then
    needs_update=1     # a deb-src entry, but apt has not read it yet
fi
if ((needs_update)) || ((${#missing[@]})); then
    apt-get -o DPkg::Lock::Timeout="$dpkg_lock_wait" update
fi
if ((${#missing[@]})); then
    apt-get -o DPkg::Lock::Timeout="$dpkg_lock_wait" install -y --no-install-recommends "${missing[@]}"
fi

mkdir -p "$top"
exec {lock}>"$top.lock"
flock "$lock"
src=$src_dir/qt6-base-${qt_source_version%%-*}
if [[ ! -f $src/debian/changelog ]]; then
    # Unpacked with Debian's patches applied (its security fixes among them).
    rm -rf "$src_dir"
    mkdir -p "$src_dir"
    (cd "$src_dir" && apt-get source "qt6-base=$qt_source_version")
fi
[[ -f $src/debian/changelog ]] || fail "no Qt source in $src"
say "Qt source: $src ($(dpkg-parsechangelog -l "$src/debian/changelog" -SVersion))"
# Exported for the whole build: rcc and CMake's string(TIMESTAMP) read it, and binutils'
# strip writes it as the PE time stamp (else the time of the strip).
SOURCE_DATE_EPOCH=$(dpkg-parsechangelog -l "$src/debian/changelog" -STimestamp)
export SOURCE_DATE_EPOCH

# The toolchain Qt was built with (its path is in qt.toolchain.cmake, the processor's name
# in the SBOM). The project's own, cmake/toolchain-mingw64.cmake, finds the same compilers.
cat >"$toolchain" <<'TOOLCHAIN'
# CMake toolchain: x86_64 Windows via Debian's mingw-w64 (posix threads model).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(_tc x86_64-w64-mingw32)
set(CMAKE_C_COMPILER   ${_tc}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_tc}-g++-posix)
set(CMAKE_RC_COMPILER  ${_tc}-windres)
set(CMAKE_AR     /usr/bin/${_tc}-ar     CACHE FILEPATH "")
set(CMAKE_RANLIB /usr/bin/${_tc}-ranlib CACHE FILEPATH "")
set(CMAKE_STRIP  /usr/bin/${_tc}-strip  CACHE FILEPATH "")

# Target headers/libs/packages only from the mingw sysroot, plus every prefix the user
# passes in CMAKE_PREFIX_PATH (e.g. the cross-built Qt), so find_package(Qt6) works
# without re-rooting. Programs (host tools) are searched on the host.
set(CMAKE_FIND_ROOT_PATH /usr/${_tc})
foreach(_p IN LISTS CMAKE_PREFIX_PATH)
  list(APPEND CMAKE_FIND_ROOT_PATH "${_p}")
endforeach()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
TOOLCHAIN

# --- configure, build, install ----------------------------------------------------------------
# OpenGL off needs all four switches (with only FEATURE_opengl off, dynamic GL stays on and
# the windows plugin does not compile). Direct2D stays on, only its 1.1 part goes (without
# Direct2D the windows plugin lacks its DirectWrite font database). Tablet events need the
# wintab headers, which the +dfsg source lacks. Every library Qt can bundle is bundled.
# The standard libraries are CMake's own for mingw-w64, after libssp.a. Qt 6.8's own
# hardening (CET, stack clash protection, libstdc++'s assertions) stays on, as it is by default.
rm -rf "$build_dir" "$(dirname "$install_dir")"
flags="-fstack-protector-strong -ffile-prefix-map=$src=/qt6-base -ffile-prefix-map=$build_dir=/qt6-build"
libraries="-l:libssp.a -lkernel32 -luser32 -lgdi32 -lwinspool -lshell32 -lole32 -loleaut32 -luuid -lcomdlg32 -ladvapi32"
cmake -S "$src" -B "$build_dir" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$install_dir" \
    -DQT_HOST_PATH=/usr \
    -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DBUILD_SHARED_LIBS=ON \
    -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
    -DCMAKE_SHARED_LINKER_FLAGS=-Wl,--no-insert-timestamp \
    -DCMAKE_MODULE_LINKER_FLAGS=-Wl,--no-insert-timestamp \
    -DCMAKE_EXE_LINKER_FLAGS=-Wl,--no-insert-timestamp \
    -DCMAKE_C_STANDARD_LIBRARIES="$libraries" -DCMAKE_CXX_STANDARD_LIBRARIES="$libraries" \
    -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF \
    -DINPUT_opengl=no -DFEATURE_opengl=OFF -DFEATURE_opengl_dynamic=OFF -DFEATURE_dynamicgl=OFF -DFEATURE_vulkan=OFF \
    -DFEATURE_sql=OFF -DFEATURE_printsupport=OFF -DFEATURE_dbus=OFF \
    -DFEATURE_concurrent=OFF -DFEATURE_xml=OFF \
    -DFEATURE_direct2d=ON -DFEATURE_direct2d1_1=OFF \
    -DFEATURE_tabletevent=OFF \
    -DFEATURE_androiddeployqt=OFF \
    -DFEATURE_openssl=OFF -DFEATURE_zstd=OFF -DFEATURE_brotli=OFF \
    -DFEATURE_jpeg=OFF \
    -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF -DFEATURE_system_png=OFF \
    -DFEATURE_system_jpeg=OFF -DFEATURE_system_freetype=OFF -DFEATURE_system_harfbuzz=OFF \
    -DFEATURE_system_doubleconversion=OFF -DFEATURE_system_libb2=OFF \
    -DFEATURE_freetype=ON -DFEATURE_harfbuzz=ON -DFEATURE_png=ON
cmake --build "$build_dir" --parallel "$jobs"
cmake --install "$build_dir" --strip >/dev/null

case $mode in
    prefix)
        rm -rf "$prefix"
        mkdir -p "$(dirname "$prefix")"
        cp -a "$install_dir" "$prefix"
        say "Qt for Windows installed in $prefix" ;;
    tarball | check)
        [[ $mode == check ]] && out=$(mktemp -d)/$qt_tarball_name
        tar -C "$(dirname "$install_dir")" --sort=name --mtime="@$SOURCE_DATE_EPOCH" --owner=0 --group=0 \
            --numeric-owner -cf - "$(basename "$install_dir")" | xz -9 -T1 >"$out"
        sum=$(sha256sum "$out" | cut -d' ' -f1)
        say "$out: sha256 $sum"
        if [[ $sum == "$qt_tarball_sha256" ]]; then
            say "ok - the pinned tarball's sha256 ($qt_tarball_name)"
        elif [[ $mode == check ]]; then
            fail "sha256 $sum, the pinned $qt_tarball_name has $qt_tarball_sha256 (kept: $out)"
        else
            say "not the pinned tarball's sha256 ($qt_tarball_sha256)"
        fi
        [[ $mode == check ]] && rm -rf "$(dirname "$out")"
        ;;
esac
rm -rf "$build_dir"
