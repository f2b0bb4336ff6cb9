#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs what building, running and testing need on Debian 12 or 13 (run as root): the
# packages of the release it runs on.
set -euo pipefail
# shellcheck source=lib/debian.sh
source "$(dirname "$0")/lib/debian.sh"
# shellcheck source=/dev/null
release=$(. /etc/os-release 2>/dev/null; echo "${VERSION_CODENAME:-}")
release_list=$(debian_release_packages "$release") || {
    echo "install-deps.sh: Debian 12 ($debian12) or 13 ($debian13) only, not \"$release\" (/etc/os-release)" >&2
    exit 1
}
mapfile -t release_packages <<<"$release_list"

packages=(
    cmake g++ make pkg-config git
    qt6-base-dev qt6-httpserver-dev qt6-websockets-dev libgl-dev libxcb1-dev
    libbenchmark-dev
    fonts-dejavu-core
    # the end-to-end tests: a display, keys, and ImageMagick to read what the window shows
    xvfb xauth xdotool netcat-openbsd x11-utils imagemagick
    # packaging: the Debian package, its checks, and the installed program's smoke test
    dpkg-dev file lintian appstream desktop-file-utils openbox wmctrl
    # ... the package built a second time, under a later clock, and compared
    faketime diffoscope-minimal
    # fuzzing (and clang's runtime, among the release's packages below)
    clang llvm
    # TLS for https score sites (and OpenSSL's library, among the release's packages)
    ca-certificates openssl
    # The Windows leg (scripts/ci/windows.sh): the mingw-w64 cross compiler, Qt's host
    # tools (moc, rcc, uic), Wine to run the tests and the program, icoutils to read the
    # .exe's icon, unzip and xz for the zip and the Qt tarball, iproute2 for the network
    # namespace of the smoke test.
    g++-mingw-w64-x86-64-posix ninja-build qt6-base-dev-tools wine64 icoutils
    unzip xz-utils iproute2
    # ... and the Windows installer (NSIS), the fonts Wine maps Windows' interface font to
    # (so what Wine draws is what Windows users see) and xmllint for the .exe's manifest.
    nsis fonts-wine libxml2-utils
    # ... and Info-ZIP's zip, which makes the portable zip.
    zip
    # The Debian 13 leg (scripts/ci/debian13.sh) makes its Debian 13 root.
    debootstrap
    "${release_packages[@]}"
)

# Two test commands started at once on one machine install one after the other: the
# second waits here, then finds what the first installed. apt itself waits for a dpkg
# that someone else runs rather than giving up.
exec {install_lock}>/var/lock/kestrane-install-deps.lock
flock "$install_lock"
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
    export DEBIAN_FRONTEND=noninteractive
    apt-get -o DPkg::Lock::Timeout="$dpkg_lock_wait" update
    apt-get -o DPkg::Lock::Timeout="$dpkg_lock_wait" install -y --no-install-recommends "${missing[@]}"
fi
