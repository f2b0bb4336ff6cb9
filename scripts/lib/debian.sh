# SPDX-License-Identifier: GPL-3.0-or-later
# The Debian releases the project builds and is tested on, and the packages each needs.
# Sourcing this defines these and does nothing else (scripts/install-deps.sh and
# scripts/ci/debian13.sh source it on its own):
#   debian12, debian13           the two releases' code names
#   dpkg_lock_wait               how long apt waits, in seconds, for a dpkg that someone
#                                else runs (another checkout's test command, say)
#   debian_packages KIND CODENAME
#                                the packages of release CODENAME, one a line, that KIND
#                                needs: "program", building and running the program, its
#                                companion and the demo site (what scripts/run-demo.sh
#                                installs); "tests", what the test command adds to those;
#                                false for another kind or a release other than those two

debian12=bookworm
debian13=trixie
dpkg_lock_wait=600

debian_packages() {
    local kind=$1 release=$2 packages
    [[ $release == "$debian12" || $release == "$debian13" ]] || return 1
    case $kind in
        program)
            packages=(
                cmake g++ make pkg-config
                qt6-base-dev qt6-httpserver-dev qt6-websockets-dev libgl-dev libxcb1-dev
                fonts-dejavu-core
                # Qt's platform for a Wayland session, which libqt6gui6 does not bring
                qt6-wayland
                # TLS for https score sites (and OpenSSL's library, which Qt loads, below)
                ca-certificates
            )
            # OpenSSL's library was renamed for the 64-bit time_t in Debian 13.
            if [[ $release == "$debian12" ]]; then packages+=(libssl3); else packages+=(libssl3t64); fi
            ;;
        tests)
            packages=(
                libbenchmark-dev
                # the scripts' look at the checkout (a worktree's Qt tarball, the source date),
                # in the Debian 13 root too
                git
                # the end-to-end tests: a display, keys, and ImageMagick to read what the window shows
                xvfb xauth xdotool netcat-openbsd x11-utils imagemagick
                # ... and a Wayland compositor, headless, for the window on Qt's wayland platform,
                # with the session and accessibility buses through which the test drives it
                weston dbus-daemon dbus-bin at-spi2-core python3-pyatspi
                # ... and one that closes the window as a desktop's close does (swaymsg kill)
                sway
                # packaging: the Debian package, its checks, and the installed program's smoke test
                dpkg-dev file lintian appstream desktop-file-utils openbox wmctrl
                # ... the package built a second time, under a later clock, and compared
                faketime diffoscope-minimal
                # fuzzing (and clang's runtime, below)
                clang llvm
                # the https leg's certificates
                openssl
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
            )
            # clang's runtime (fuzzing links it) is the release's clang's: 14, then 19.
            if [[ $release == "$debian12" ]]; then packages+=(libclang-rt-14-dev); else packages+=(libclang-rt-19-dev); fi
            ;;
        *) return 1 ;;
    esac
    printf '%s\n' "${packages[@]}"
}
