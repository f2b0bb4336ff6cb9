#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The Windows leg: cross-builds the program and its tests for 64-bit Windows with mingw-w64,
# checks the .exe (GUI subsystem, icon, version block), runs every unit test under Wine,
# makes the portable zip and tries the program from the unpacked zip under Wine.
#
#   KESTRANE_SKIP_WINDOWS=1          skip the whole leg (it says so)
#   KESTRANE_WINDOWS_QT=DIR          a Qt 6 for Windows (mingw-w64) already unpacked or built
#   KESTRANE_WINDOWS_QT_TARBALL=F    the tarball of that Qt (default: ../shared/windows/
#                                    qt6-mingw-6.4.2.tar.xz beside the checkout); without
#                                    one, Qt is built from Debian's source (about 5 minutes)
#   KESTRANE_WINDOWS_QT_SHA256=S     the tarball's sha256, when it is not the known one
#   KESTRANE_WINDOWS_QT_CACHE=DIR    where Qt is unpacked or built (default: build-windows-qt)
#   KESTRANE_JOBS=N                  build parallelism (default: every core)
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
# The steps are the README's own, from the top of the tree: the windows-cross presets and
# their folder build-windows/.
cd "$root"

if [[ ${KESTRANE_SKIP_WINDOWS:-0} != 0 ]]; then
    echo "=== Windows leg skipped (KESTRANE_SKIP_WINDOWS=$KESTRANE_SKIP_WINDOWS) ==="
    exit 0
fi

leg_start=$SECONDS
jobs=${KESTRANE_JOBS:-$(nproc)}
build=$root/build-windows
qt_cache=$(realpath -m "${KESTRANE_WINDOWS_QT_CACHE:-$root/build-windows-qt}")
readonly qt_tarball_name=qt6-mingw-6.4.2.tar.xz
readonly qt_tarball_sha256=08660427d124181731e89a6f471769748696b774f4e30baa4840a4d786d91c2d

step() { echo "=== Windows leg [$((SECONDS - leg_start)) s]: $*"; }
die() { echo "FAIL - Windows leg: $*" >&2; exit 1; }

wine=$(command -v wine64 || echo /usr/lib/wine/wine64)   # Debian keeps it off PATH
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver64)
for tool in "$wine" "$wineserver" x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-objdump \
            ninja wrestool icotool Xvfb xdotool unzip; do
    command -v "$tool" >/dev/null || die "$tool is missing (scripts/install-deps.sh installs it)"
done
export KESTRANE_WINE=$wine

# --- Qt for Windows ---------------------------------------------------------------------------
# The tarball beside the checkout, or beside the main checkout when this is a git worktree.
find_tarball() {
    if [[ -n ${KESTRANE_WINDOWS_QT_TARBALL:-} ]]; then
        [[ -f $KESTRANE_WINDOWS_QT_TARBALL ]] || die "KESTRANE_WINDOWS_QT_TARBALL: no such file: $KESTRANE_WINDOWS_QT_TARBALL"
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

if [[ -n ${KESTRANE_WINDOWS_QT:-} ]]; then
    qt=$(realpath "$KESTRANE_WINDOWS_QT")
    step "Qt for Windows from KESTRANE_WINDOWS_QT: $qt"
else
    tarball=$(find_tarball)
    if [[ -n $tarball ]]; then
        step "Qt for Windows from $tarball"
        sum=$(sha256sum "$tarball" | cut -d' ' -f1)
        expected=${KESTRANE_WINDOWS_QT_SHA256:-$qt_tarball_sha256}
        [[ $sum == "$expected" ]] || die "$tarball has sha256 $sum, expected $expected"
        rm -rf "$qt_cache/qt6-mingw"
        mkdir -p "$qt_cache"
        tar -C "$qt_cache" -xJf "$tarball"
        qt=$qt_cache/qt6-mingw
    elif [[ -f $qt_cache/from-source/.kestrane-complete ]]; then
        qt=$qt_cache/from-source
        step "Qt for Windows built from source earlier: $qt"
    else
        step "no Qt tarball found: building Qt for Windows from Debian's qt6-base source"
        rm -rf "$qt_cache/from-source"
        KESTRANE_JOBS=$jobs KESTRANE_QT_BUILD_DIR="$qt_cache/source" \
            bash "$root/scripts/build-qt-mingw.sh" "$qt_cache/from-source"
        touch "$qt_cache/from-source/.kestrane-complete"
        qt=$qt_cache/from-source
    fi
fi
[[ -d $qt/lib/cmake/Qt6 ]] || die "$qt holds no Qt 6 (no lib/cmake/Qt6)"
export KESTRANE_WINDOWS_QT=$qt

# --- build ------------------------------------------------------------------------------------
step "configure and build ($build)"
mkdir -p "$build"
cmake --preset windows-cross >"$build/configure.log" 2>&1 \
    || { cat "$build/configure.log"; die "configure failed"; }
cmake --build --preset windows-cross --parallel "$jobs"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[[ -n $version ]] || die "no project version in $build/CMakeCache.txt"

# --- the .exe ---------------------------------------------------------------------------------
step "check kestrane-retriever.exe"
exe=$build/kestrane-retriever.exe
[[ -f $exe ]] || die "$exe was not built"
pe_header=$(x86_64-w64-mingw32-objdump -p "$exe")
grep -Eq '^Subsystem[[:space:]]+0+2[[:space:]]+\(Windows GUI\)' <<<"$pe_header" \
    || die "kestrane-retriever.exe is not a Windows GUI-subsystem program"
echo "ok - GUI subsystem"
icon_sizes=$(wrestool -x --type=group_icon "$exe" | icotool -l - | sed -n 's/.*--width=\([0-9]*\) --height=\([0-9]*\).*/\1x\2/p' | sort -n | tr '\n' ' ')
[[ $icon_sizes == "32x32 48x48 128x128 " ]] || die "the icon resource holds [$icon_sizes], expected 32x32 48x48 128x128"
echo "ok - icon resource with $icon_sizes"
version_strings=$(wrestool -x --raw --type=version "$exe" | strings -el)
for key in FileVersion ProductVersion; do
    value=$(grep -A1 -x "$key" <<<"$version_strings" | tail -n1)
    [[ $value == "$version" ]] || die "the version block's $key is not $version"
done
# The fixed part (what Explorer shows as "File version"): after the signature FEEF04BD and
# the structure's version, the file version as two little-endian words of two halves each.
version_bytes=" $(wrestool -x --raw --type=version "$exe" | od -An -tx1 -v | tr -s ' \n' ' ')"
[[ $version_bytes == *" bd 04 ef fe "* ]] || die "the version block has no fixed file information"
read -r -a b <<<"${version_bytes#* bd 04 ef fe }"
fixed="$((16#${b[7]}${b[6]})).$((16#${b[5]}${b[4]})).$((16#${b[11]}${b[10]})).$((16#${b[9]}${b[8]}))"
[[ $fixed == "$version.0" || $fixed == "$version" ]] || die "the version block's file version is $fixed, not $version"
echo "ok - version block with FileVersion and ProductVersion $version (fixed file version $fixed)"
# Windows-only sources compile here; POSIX ones must stay in src/platform/.
if grep -rnE '#[[:space:]]*include[[:space:]]*<(unistd|fcntl|pthread|dlfcn|signal|termios|pwd|sys/[a-z_]+|linux/[a-z_]+)\.h>' \
        "$root/src" --include='*.cpp' --include='*.h' | grep -v "^$root/src/platform/"; then
    die "system headers of Linux or POSIX outside src/platform/"
fi
echo "ok - no POSIX or Linux header outside src/platform/"

# --- unit tests under Wine --------------------------------------------------------------------
# The test preset's Wine prefix, made afresh for every run.
WINEPREFIX=$build/wine
rm -rf "$WINEPREFIX"
mkdir -p "$WINEPREFIX"
export WINEPREFIX WINEDEBUG=-all
xvfb_pid=
cleanup() {
    "$wineserver" -k 2>/dev/null || true
    [[ -z $xvfb_pid ]] || { kill "$xvfb_pid" 2>/dev/null; wait "$xvfb_pid" 2>/dev/null || true; }
    rm -rf "$WINEPREFIX"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# An X display of the leg's own from the start: Wine's desktop process, started with the
# prefix, binds its graphics driver to the display it finds then, and the window tests on
# the windows platform need one.
unset DISPLAY WAYLAND_DISPLAY XAUTHORITY
rm -f "$build/xvfb-display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$build/xvfb-display" >"$build/xvfb.log" 2>&1 &
xvfb_pid=$!
for ((i = 0; i < 100; i++)); do
    [[ -s $build/xvfb-display ]] && break
    sleep 0.1
done
[[ -s $build/xvfb-display ]] || die "Xvfb did not start"
export DISPLAY=":$(tr -dc 0-9 <"$build/xvfb-display")"

step "a fresh Wine prefix ($WINEPREFIX), X display $DISPLAY"
# A wineserver that stays up, so the services wineboot starts stay too. Otherwise the first
# test starts them again, they inherit its output, and ctest waits for them to go.
"$wineserver" -p
"$wine" wineboot -i >/dev/null 2>&1 || die "wineboot -i failed"

step "every unit test under Wine, offscreen platform"
tests_status=0
# guard_wine_same_pid restarts the wineserver, so it runs last, after the window tests.
ctest --preset windows-cross --parallel "$jobs" --no-tests=error -E '^guard_wine_same_pid$' \
    || tests_status=$?

# The window tests once more on Qt's windows platform, real Win32 windows on an X display
# of their own, one at a time (they share that display's keyboard focus).
step "the window tests under Wine again, windows platform on Xvfb"
KESTRANE_WINE_QPA_PLATFORM=windows \
    ctest --preset windows-cross --no-tests=error -R '^tst_(form1|controls|cataloguebrowser)$' \
    || tests_status=$?

step "a killed copy never blocks the next, even with its process id (restarts the wineserver)"
ctest --preset windows-cross --no-tests=error -R '^guard_wine_same_pid$' || tests_status=$?

# --- the zip ----------------------------------------------------------------------------------
step "the portable folder and zip"
package=kestrane-retriever-$version-windows-x86_64
rm -rf "${build:?}/$package" "$build/$package.zip"
cmake --install build-windows >/dev/null
[[ -f $build/$package/kestrane-retriever.exe ]] || die "cmake --install build-windows did not fill $build/$package/"
(cd build-windows && cpack) >/dev/null
zip=$build/$package.zip
[[ -f $zip ]] || die "cpack made no $zip"
for f in kestrane-retriever.exe kestrane-selection.exe Qt6Core.dll Qt6Gui.dll Qt6Widgets.dll Qt6Network.dll \
         libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll qt.conf \
         plugins/platforms/qwindows.dll plugins/styles/qwindowsvistastyle.dll \
         plugins/tls/qschannelbackend.dll plugins/imageformats/qico.dll; do
    unzip -l "$zip" "$package/$f" >/dev/null || die "$zip lacks $package/$f"
done
if unzip -Z1 "$zip" | grep -Ev "^$package/"; then
    die "$zip holds files outside $package/"
fi
if unzip -Z1 "$zip" | grep -E '\.desktop$|/share/|hicolor'; then
    die "$zip holds Linux desktop files"
fi
# Every DLL the folder's programs and libraries load is in the folder or is part of Windows
# (here: Wine's own build of it; api-ms-win-* names are Windows API sets, which Wine
# resolves itself).
wine_dlls=$(dirname "$(dirname "$wine")")/x86_64-linux-gnu/wine/x86_64-windows
[[ -d $wine_dlls ]] || wine_dlls=/usr/lib/x86_64-linux-gnu/wine/x86_64-windows
while read -r dll; do
    [[ -f "$build/$package/$dll" ]] && continue
    [[ ${dll,,} == api-ms-win-* ]] && continue
    [[ -n $(find "$wine_dlls" -maxdepth 1 -iname "$dll" -print -quit) ]] && continue
    die "$dll is loaded by the Windows folder but is neither in it nor part of Windows"
done < <(find "$build/$package" -iname '*.exe' -o -iname '*.dll' | xargs x86_64-w64-mingw32-objdump -p \
         | sed -n 's/^[[:space:]]*DLL Name: //p' | sort -fu)
echo "ok - $(basename "$zip"): one folder, self-contained, no Linux desktop files"

# --- the program from the unpacked zip --------------------------------------------------------
# On the fixed port 8484: in a network namespace of its own where that can be had, with a
# wineserver of its own there (Wine's sockets live in the wineserver).
step "smoke test of the unpacked zip under Wine on Xvfb"
"$wineserver" -k 2>/dev/null || true
"$wineserver" -w 2>/dev/null || true
kill "$xvfb_pid" 2>/dev/null || true
wait "$xvfb_pid" 2>/dev/null || true
xvfb_pid=
smoke_status=0
if unshare -n true 2>/dev/null && command -v ip >/dev/null; then
    unshare -n bash -c 'ip link set lo up && bash "$1" "$2"; status=$?; "$3" -k 2>/dev/null; "$3" -w; exit $status' \
        smoke "$root/scripts/ci/windows-smoke.sh" "$zip" "$wineserver" || smoke_status=$?
else
    echo "(no network namespace here: the smoke test uses this machine's port 8484)"
    bash "$root/scripts/ci/windows-smoke.sh" "$zip" || smoke_status=$?
fi

step "done in $((SECONDS - leg_start)) s; zip: $zip"
((tests_status == 0)) || die "unit tests under Wine failed (listed above)"
((smoke_status == 0)) || die "the smoke test of the zip failed"
echo "=== Windows leg passed ==="
