#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The Windows leg: cross-builds the program, its tests and the Windows benchmarks for
# 64-bit Windows with mingw-w64, and then, one step after another:
#   - checks both .exe: what they declare and their hardening (windows-programs.sh);
#   - makes the portable zip and the installer and checks what they ship
#     (windows-artefacts.sh), and makes both a second time elsewhere and compares them
#     (windows-reproducible.sh, beside the next steps);
#   - runs every unit test under Wine, the window tests once more as real Win32 windows,
#     the TLS test against TLS served from Linux (windows-tls.sh);
#   - makes the installer again at the next patch version, for the upgrade (beside the
#     next two steps, which use the folder and the zip made before);
#   - runs the companion in Wine's console (windows-console.sh), the program from the
#     unpacked zip (windows-smoke.sh), and installs, upgrades and uninstalls it in a fresh
#     prefix (windows-installer.sh); makes the README's screenshot again.
# The Windows programs are built with the GCC that built Qt for Windows (Debian 13's, whose
# runtime DLLs ship beside Qt: scripts/ci/windows-qt.sh). Where the mingw-w64 here is
# another (Debian 12), the whole leg runs first in the Debian 13 root (scripts/ci/debian13.sh
# run), there under Debian 13's Wine 10, and then every step under Wine once more here,
# under this system's Wine (Debian 12's Wine 8), on what the root built; the screenshot is
# made here, with the Linux build in build/.
#
#   KESTRANE_SKIP_WINDOWS=1          skip the whole leg (it says so)
#   KESTRANE_WINDOWS_QT=DIR          a Qt 6 for Windows (mingw-w64) already unpacked or built
#   KESTRANE_WINDOWS_QT_TARBALL=F    the tarball of that Qt (default: ../shared/windows/
#                                    qt6-mingw-6.8.2-hardened.tar.xz beside the checkout,
#                                    scripts/ci/windows-qt.sh); without one, Qt is built
#                                    from Debian 13's source in the Debian 13 root (about
#                                    6 minutes)
#   KESTRANE_WINDOWS_QT_SHA256=S     the tarball's sha256, when it is not the known one
#   KESTRANE_WINDOWS_QT_CACHE=DIR    where Qt is unpacked or built (default: build-windows-qt)
#   KESTRANE_JOBS=N                  build parallelism (default: every core)
#   KESTRANE_WINDOWS_BUILT=1         build-windows/ is built, checked and packed already (by
#                                    this leg in the Debian 13 root): the steps under Wine only
#   KESTRANE_DEBIAN13_CACHE=DIR      the Debian 13 root's place (scripts/ci/debian13.sh)
set -euo pipefail

if [[ ${KESTRANE_SKIP_WINDOWS:-0} != 0 ]]; then
    echo "=== Windows leg skipped (KESTRANE_SKIP_WINDOWS=$KESTRANE_SKIP_WINDOWS) ==="
    exit 0
fi

# The steps are docs/windows.md's own, from the top of the tree (where script_start goes): the
# windows-cross presets and their folder build-windows/.
# shellcheck source=../lib/all.sh
source "$(dirname "$0")/../lib/all.sh"
source "$root/scripts/ci/windows-qt.sh"
windows_qt_before_own_network "$jobs"
built=${KESTRANE_WINDOWS_BUILT:-0}
if ((!built)) && [[ ${KESTRANE_OWN_NETWORK:-} != 1 ]] && ! windows_toolchain_here; then
    echo "=== Windows leg: no mingw-w64 GCC $qt_gcc_major here: the build and every step in the Debian 13 root, under its Wine"
    root_started=$SECONDS
    KESTRANE_WINDOWS_SCREENSHOT=0 bash "$root/scripts/ci/debian13.sh" run bash scripts/ci/windows.sh ||
        { echo "Windows leg: FAILED in the Debian 13 root (above)" >&2; exit 1; }
    echo "=== Windows leg: in the Debian 13 root in $((SECONDS - root_started)) s; the steps under Wine again here, under $("$wine" --version)"
    export KESTRANE_WINDOWS_BUILT=1
    built=1
fi
own_network "$@" # the fixed ports: a network of its own (scripts/lib/network.sh)
script_start "Windows leg"
leg_start=$SECONDS
build=$root/build-windows

step() { echo "=== Windows leg [$((SECONDS - leg_start)) s]: $*"; }

require_tools "$wine" "$wineserver" x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-objdump \
            x86_64-w64-mingw32-strip ninja wrestool icotool Xvfb xdotool wmctrl openbox unzip makensis
export KESTRANE_WINE=$wine

# --- Qt for Windows (scripts/ci/windows-qt.sh) --------------------------------------------------
step "Qt for Windows"
windows_qt "$jobs"

if ((built)); then
    step "built, checked and packed already ($build): the steps under $("$wine" --version)"
    [[ -f $build/CMakeCache.txt ]] || fail "KESTRANE_WINDOWS_BUILT: no build in $build"
    version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
    package=kestrane-retriever-$version-windows-x86_64
    zip=$build/$package.zip
    setup=$build/$package-setup.exe
    setup_staging=$build/_CPack_Packages/win64/NSIS64/$package-setup
else
# --- build ------------------------------------------------------------------------------------
step "configure and build ($build)"
mkdir -p "$build"
cmake --preset windows-cross >"$build/configure.log" 2>&1 \
    || { cat "$build/configure.log"; fail "configure failed"; }
cmake --build --preset windows-cross --parallel "$jobs"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[[ -n $version ]] || fail "no project version in $build/CMakeCache.txt"

# --- the two programs as built (scripts/ci/windows-programs.sh) -------------------------------
step "check kestrane-retriever.exe and kestrane-selection.exe: what they declare and their hardening"
bash "$root/scripts/ci/windows-programs.sh" "$build"

# Windows-only sources compile here; POSIX ones must stay in src/platform/.
if grep -rnE '#[[:space:]]*include[[:space:]]*<(unistd|fcntl|pthread|dlfcn|signal|termios|pwd|sys/[a-z_]+|linux/[a-z_]+)\.h>' \
        "$root/src" --include='*.cpp' --include='*.h' | grep -v "^$root/src/platform/"; then
    fail "system headers of Linux or POSIX outside src/platform/"
fi
echo "ok - no POSIX or Linux header outside src/platform/"

# --- the zip and the installer (scripts/ci/windows-artefacts.sh checks what they ship) -------
step "the portable folder, the zip and the installer"
package=kestrane-retriever-$version-windows-x86_64
zip=$build/$package.zip
setup=$build/$package-setup.exe
setup_staging=$build/_CPack_Packages/win64/NSIS64/$package-setup
rm -rf "${build:?}/$package" "$zip" "$setup"
cmake --install build-windows >/dev/null
(cd build-windows && cpack) >/dev/null
step "what the zip and the installer ship"
bash "$root/scripts/ci/windows-artefacts.sh" "$build"

# --- the same zip and installer from a second build (scripts/ci/windows-reproducible.sh) -----
# Elsewhere and otherwise built, beside the Wine steps below (it needs no display, Wine or
# port), with the source date this build used (it reads it in this build's folder); its
# report comes at the end. At the lowest priority, so that the Wine steps go first: it
# takes the processor time they leave while they wait for windows and for Wine.
step "the zip and the installer built a second time, to compare (beside the next steps, its report at the end)"
KESTRANE_JOBS=$jobs nice -n 19 bash "$root/scripts/ci/windows-reproducible.sh" "$zip" "$setup" \
    >"$build/reproducible.log" 2>&1 &
reproducible_pid=$!
pids+=("$reproducible_pid")
fi

# --- unit tests under Wine --------------------------------------------------------------------
# The test preset's Wine prefix, made afresh for every run.
WINEPREFIX=$build/wine
rm -rf "$WINEPREFIX"
mkdir -p "$WINEPREFIX"
export WINEPREFIX WINEDEBUG=-all
remove_prefix() { rm -rf "$WINEPREFIX"; }
at_end stop_wineserver
at_end remove_prefix

# An X display of the leg's own, with a window manager, from the start: Wine's desktop
# process, started with the prefix, binds its graphics driver to the display it finds then;
# the window tests on the windows platform need one, and without a window manager Wine
# waits 2 s at every window they hide (start_window_manager).
start_xvfb
start_window_manager

step "a fresh Wine prefix ($WINEPREFIX), X display $DISPLAY"
# A prefix whose services stay up, so that ctest does not wait for them to go.
boot_wine_prefix

step "every unit test under Wine, offscreen platform"
tests_status=0
# guard_wine_same_pid restarts the wineserver, so it runs last, after the window tests;
# the TLS test runs in the https step below, against TLS served from Linux.
ctest --preset windows-cross --parallel "$jobs" --no-tests=error -E '^(guard_wine_same_pid|tst_fetchpagetls)$' \
    || tests_status=$?

# --- https under Wine (scripts/ci/windows-tls.sh) ---------------------------------------------
# It shows no window, so it runs beside the window tests below; its output follows theirs.
step "https under Wine: the TLS test against TLS served from Linux, the test CA in the Windows store (beside the window tests; its output after theirs)"
KESTRANE_JOBS=$jobs bash "$root/scripts/ci/windows-tls.sh" >"$work/windows-tls.log" 2>&1 &
tls_pid=$!

# The window tests once more on Qt's windows platform, real Win32 windows on an X display
# of their own, one at a time (they share that display's keyboard focus).
step "the window tests under Wine again, windows platform on Xvfb with openbox"
KESTRANE_WINE_QPA_PLATFORM=windows \
    ctest --preset windows-cross --no-tests=error -R '^tst_(mainwindow|controls|cataloguebrowser)$' \
    || tests_status=$?
wait "$tls_pid" || tests_status=$?
step "https under Wine, its output:"
cat "$work/windows-tls.log"

step "a killed copy never blocks the next, even with its process id (restarts the wineserver)"
ctest --preset windows-cross --no-tests=error -R '^guard_wine_same_pid$' || tests_status=$?
# It ends with the wineserver stopped: the prefix's server is made persistent again, as the
# steps before had it, for the console step's runs one after another.
"$wineserver" -w 2>/dev/null || true
"$wineserver" -p

# --- a higher version of the installer, for the upgrade -------------------------------------
IFS=. read -r major minor patch <<<"$version"
higher_version=$major.$minor.$((patch + 1))
higher_dir=$build/higher-version
higher_setup=$higher_dir/kestrane-retriever-$higher_version-windows-x86_64-setup.exe
# The same sources under the next patch version, to install over the first: the version is
# all that changes, so only what carries it is rebuilt. The build folder is configured back
# to its own version and its two programs built again at it. The console and
# smoke steps use the folder and the zip made above, so this runs beside them.
higher_installer() {
    rm -rf "$higher_dir"
    cmake --preset windows-cross -DKESTRANE_VERSION_OVERRIDE="$higher_version" \
        || { echo "configure with version $higher_version failed"; return 1; }
    cmake --build build-windows --parallel "$jobs" --target kestrane-retriever kestrane-selection || return 1
    (cd build-windows && cpack -G NSIS64 -B "$higher_dir") || return 1
    cmake --preset windows-cross -DKESTRANE_VERSION_OVERRIDE= || { echo "configure back to $version failed"; return 1; }
    # ... and its programs back to theirs, for the steps under Wine run on this folder later
    # (the host's, after the Debian 13 root's).
    cmake --build build-windows --parallel "$jobs" --target kestrane-retriever kestrane-selection || return 1
    [[ -f $higher_setup ]] || { echo "no $higher_setup"; return 1; }
}
if ((built)); then
    [[ -f $higher_setup ]] || fail "KESTRANE_WINDOWS_BUILT: no $higher_setup"
    higher_pid=
else
    step "the same installer at the next patch version, for the upgrade (beside the next two steps)"
    higher_installer >"$build/higher-version.log" 2>&1 &
    higher_pid=$!
    pids+=("$higher_pid")
fi

# --- the companion in Wine's console (scripts/ci/windows-console.sh) -------------------------
step "kestrane-selection.exe from the folder, in Wine's console on code pages 437, 850 and 1252"
console_status=0
bash "$root/scripts/ci/windows-console.sh" "$build/$package/kestrane-selection.exe" || console_status=$?

# --- the program from the unpacked zip --------------------------------------------------------
# On the fixed port 8484: in a network namespace of its own where that can be had, with a
# wineserver of its own there (Wine's sockets live in the wineserver).
step "smoke test of the unpacked zip under Wine on Xvfb"
stop_wineserver
"$wineserver" -w 2>/dev/null || true
stop "$xvfb_pid"
unset DISPLAY
smoke_status=0
if unshare -n true 2>/dev/null && command -v ip >/dev/null; then
    unshare -n bash -c 'ip link set lo up && bash "$1" "$2"; status=$?; "$3" -k 2>/dev/null; "$3" -w; exit $status' \
        smoke "$root/scripts/ci/windows-smoke.sh" "$zip" "$wineserver" || smoke_status=$?
else
    echo "(no network namespace here: the smoke test uses this machine's port 8484)"
    bash "$root/scripts/ci/windows-smoke.sh" "$zip" || smoke_status=$?
fi

# --- the installer, installed, upgraded and uninstalled in a fresh prefix ---------------------
higher_status=0
[[ -z $higher_pid ]] || wait "$higher_pid" || higher_status=$?
((higher_status == 0)) || { tail -n 30 "$build/higher-version.log"; fail "the installer at version $higher_version was not made (above)"; }
echo "ok - the same installer at version $higher_version"
step "the installer under Wine: install, upgrade, uninstall"
installer_status=0
installer_args=("$root/scripts/ci/windows-installer.sh" "$setup" "$higher_setup" "$setup_staging"
                "$higher_dir/_CPack_Packages/win64/NSIS64/kestrane-retriever-$higher_version-windows-x86_64-setup")
if unshare -n true 2>/dev/null && command -v ip >/dev/null; then
    unshare -n bash -c 'ip link set lo up && bash "$@"' installer "${installer_args[@]}" || installer_status=$?
else
    echo "(no network namespace here: the installer test uses this machine's port 8484)"
    bash "${installer_args[@]}" || installer_status=$?
fi

# --- the README's screenshot, made again ------------------------------------------------------
# Into the build folder (docs/window.png is the committed one); it needs the Linux build's
# demo site, which the test command has built by now.
step "the README's screenshot, made again"
screenshot_status=0
if [[ ${KESTRANE_WINDOWS_SCREENSHOT:-1} == 0 ]]; then
    echo "(in the Debian 13 root: the screenshot is made outside it, with the Linux build in build/)"
elif [[ -x $root/build/demo-site/kestrane-demo-site ]]; then
    unshare_or_not=()
    if unshare -n true 2>/dev/null && command -v ip >/dev/null; then unshare_or_not=(unshare -n); fi
    "${unshare_or_not[@]}" bash -c 'ip link set lo up 2>/dev/null; bash "$@"' screenshot \
        "$root/scripts/screenshot.sh" "$build/window.png" || screenshot_status=$?
else
    echo "(no Linux build in build/ with the demo site: no screenshot)"
fi

reproducible_status=0
if ((!built)); then
    step "the second build's comparison (scripts/ci/windows-reproducible.sh)"
    wait "$reproducible_pid" || reproducible_status=$?
    cat "$build/reproducible.log"
fi
step "done in $((SECONDS - leg_start)) s; zip: $zip; installer: $setup"
((tests_status == 0)) || fail "unit tests under Wine failed (listed above)"
((smoke_status == 0)) || fail "the smoke test of the zip failed"
((installer_status == 0)) || fail "the installer test failed"
((screenshot_status == 0)) || fail "scripts/screenshot.sh failed"
((console_status == 0)) || fail "kestrane-selection.exe in Wine's console failed"
((reproducible_status == 0)) || fail "a second build gave another zip or installer (above)"
echo "=== Windows leg passed ==="
