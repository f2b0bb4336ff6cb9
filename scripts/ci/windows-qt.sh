# SPDX-License-Identifier: GPL-3.0-or-later
# The Qt for Windows that the Windows build uses, for the scripts that make that build
# (scripts/ci/windows.sh, scripts/release.sh). Sourced after scripts/lib/all.sh. Gives:
#   qt_tarball_name, qt_tarball_sha256   the pinned tarball: Qt 6.8.2 (qtbase, Debian 13's
#                                        source) cross-built with Debian 13's mingw-w64 and
#                                        hardened (the stack protector in every DLL, libssp
#                                        linked in statically); scripts/build-qt-mingw.sh
#                                        makes it
#   qt_gcc_major                         the GCC that built it, whose runtime DLLs ship
#                                        beside it: the Windows programs are built with it
#   windows_toolchain_here               true where the mingw-w64 here is that GCC (Debian
#                                        13); elsewhere the Windows build is made in the
#                                        Debian 13 root (scripts/ci/debian13.sh run)
#   windows_toolchain COMMAND...         COMMAND (a build step of build-windows/) here, or
#                                        in the Debian 13 root where the GCC here is another
#   windows_qt JOBS                      sets qt to the folder of that Qt and exports it as
#                                        KESTRANE_WINDOWS_QT: the folder KESTRANE_WINDOWS_QT
#                                        names, else the tarball KESTRANE_WINDOWS_QT_TARBALL
#                                        names or the pinned one beside the checkout (its
#                                        sha256 checked; KESTRANE_WINDOWS_QT_SHA256 for
#                                        another), unpacked in KESTRANE_WINDOWS_QT_CACHE
#                                        (default build-windows-qt/), else Qt built from
#                                        Debian 13's source by scripts/build-qt-mingw.sh
#                                        (in the Debian 13 root: the cache must be in the
#                                        checkout, as the default is)

readonly qt_tarball_name=qt6-mingw-6.8.2-hardened.tar.xz
readonly qt_tarball_sha256=a87fe4b9c809b5c7632aa450bd30bfb9870c75940c3bcf25e586aeda4a71b666
readonly qt_gcc_major=14

windows_toolchain() {
    if windows_toolchain_here; then
        "$@"
    else
        bash "$root/scripts/ci/debian13.sh" run "$@"
    fi
}

windows_toolchain_here() {
    local version
    # "14-posix" (Debian's), "14.2.0" or "14"
    version=$(x86_64-w64-mingw32-g++-posix -dumpversion 2>/dev/null) || return 1
    [[ ${version%%[!0-9]*} == "$qt_gcc_major" ]]
}

# The tarball beside the checkout, or beside the main checkout when this is a git worktree.
find_qt_tarball() {
    if [[ -n ${KESTRANE_WINDOWS_QT_TARBALL:-} ]]; then
        [[ -f $KESTRANE_WINDOWS_QT_TARBALL ]] || fail "KESTRANE_WINDOWS_QT_TARBALL: no such file: $KESTRANE_WINDOWS_QT_TARBALL"
        realpath "$KESTRANE_WINDOWS_QT_TARBALL"
        return
    fi
    local candidates=("$root/../shared/windows/$qt_tarball_name") common
    if common=$(git -C "$root" rev-parse --path-format=absolute --git-common-dir 2>/dev/null); then
        candidates+=("$(dirname "$(dirname "$common")")/shared/windows/$qt_tarball_name")
    fi
    local c
    for c in "${candidates[@]}"; do
        [[ -f $c ]] && { realpath "$c"; return; }
    done
    return 0
}

# For a script about to go into a network namespace of its own (own_network): the Qt for
# Windows made ready first, as Qt built from source downloads Debian's source. The folder goes
# to the script run again inside in KESTRANE_WINDOWS_QT. Nothing when the Windows legs are
# skipped or the script is inside its namespace already.
windows_qt_before_own_network() {
    [[ ${KESTRANE_SKIP_WINDOWS:-0} == 0 && ${KESTRANE_OWN_NETWORK:-} != 1 ]] || return 0
    local LEG=${LEG:-$(basename "$0" .sh)} # what say and fail name, before script_start
    windows_qt "$1"
}

windows_qt() {
    local jobs=$1 qt_cache tarball sum expected
    qt_cache=$(realpath -m "${KESTRANE_WINDOWS_QT_CACHE:-$root/build-windows-qt}")
    if [[ -n ${KESTRANE_WINDOWS_QT:-} ]]; then
        qt=$(realpath "$KESTRANE_WINDOWS_QT")
        say "Qt for Windows from KESTRANE_WINDOWS_QT: $qt"
    else
        tarball=$(find_qt_tarball)
        if [[ -n $tarball ]]; then
            say "Qt for Windows from $tarball"
            sum=$(sha256sum "$tarball" | cut -d' ' -f1)
            expected=${KESTRANE_WINDOWS_QT_SHA256:-$qt_tarball_sha256}
            [[ $sum == "$expected" ]] || fail "$tarball has sha256 $sum, expected $expected"
            rm -rf "$qt_cache/qt6-mingw"
            mkdir -p "$qt_cache"
            tar -C "$qt_cache" -xJf "$tarball"
            qt=$qt_cache/qt6-mingw
        elif [[ -f $qt_cache/from-source/.kestrane-complete ]]; then
            qt=$qt_cache/from-source
            say "Qt for Windows built from source earlier: $qt"
        else
            say "no Qt tarball found: building Qt for Windows from Debian 13's qt6-base source"
            rm -rf "$qt_cache/from-source"
            KESTRANE_JOBS=$jobs bash "$root/scripts/build-qt-mingw.sh" "$qt_cache/from-source"
            touch "$qt_cache/from-source/.kestrane-complete"
            qt=$qt_cache/from-source
        fi
    fi
    [[ -d $qt/lib/cmake/Qt6 ]] || fail "$qt holds no Qt 6 (no lib/cmake/Qt6)"
    export KESTRANE_WINDOWS_QT=$qt
}
