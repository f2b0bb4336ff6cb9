#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The Windows leg: cross-builds the program and its tests for 64-bit Windows with mingw-w64,
# checks both .exe (subsystem, icon, manifest, version block, Windows 10 in the PE header,
# hardening), runs every unit test under Wine (the TLS test against TLS served from
# Linux), makes the portable zip and the installer, checks what they ship (notices for
# every DLL, stripped programs, every .exe and .dll hardened), makes both a second time
# elsewhere and compares them, runs the companion in Wine's console, tries the program
# from the unpacked zip under Wine, and installs, upgrades and uninstalls it in a fresh
# prefix.
#
#   KESTRANE_SKIP_WINDOWS=1          skip the whole leg (it says so)
#   KESTRANE_WINDOWS_QT=DIR          a Qt 6 for Windows (mingw-w64) already unpacked or built
#   KESTRANE_WINDOWS_QT_TARBALL=F    the tarball of that Qt (default: ../shared/windows/
#                                    qt6-mingw-6.4.2-hardened.tar.xz beside the checkout,
#                                    scripts/ci/windows-qt.sh); without one, Qt is built
#                                    from Debian's source (about 5 minutes)
#   KESTRANE_WINDOWS_QT_SHA256=S     the tarball's sha256, when it is not the known one
#   KESTRANE_WINDOWS_QT_CACHE=DIR    where Qt is unpacked or built (default: build-windows-qt)
#   KESTRANE_JOBS=N                  build parallelism (default: every core)
set -euo pipefail

if [[ ${KESTRANE_SKIP_WINDOWS:-0} != 0 ]]; then
    echo "=== Windows leg skipped (KESTRANE_SKIP_WINDOWS=$KESTRANE_SKIP_WINDOWS) ==="
    exit 0
fi

# The steps are the README's own, from the top of the tree (where script_start goes): the
# windows-cross presets and their folder build-windows/.
# shellcheck source=../lib/all.sh
source "$(dirname "$0")/../lib/all.sh"
script_start "Windows leg"
leg_start=$SECONDS
jobs=${KESTRANE_JOBS:-$(nproc)}
build=$root/build-windows

step() { echo "=== Windows leg [$((SECONDS - leg_start)) s]: $*"; }

require_tools "$wine" "$wineserver" x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-objdump \
            x86_64-w64-mingw32-strip ninja wrestool icotool Xvfb xdotool wmctrl openbox unzip makensis
export KESTRANE_WINE=$wine

# --- Qt for Windows (scripts/ci/windows-qt.sh) --------------------------------------------------
source "$root/scripts/ci/windows-qt.sh"
step "Qt for Windows"
windows_qt "$jobs"

# --- build ------------------------------------------------------------------------------------
step "configure and build ($build)"
mkdir -p "$build"
cmake --preset windows-cross >"$build/configure.log" 2>&1 \
    || { cat "$build/configure.log"; fail "configure failed"; }
cmake --build --preset windows-cross --parallel "$jobs"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[[ -n $version ]] || fail "no project version in $build/CMakeCache.txt"

# --- the .exe ---------------------------------------------------------------------------------
# The value of KEY in the version block of $1.
version_string() { wrestool -x --raw --type=version "$1" | strings -el | grep -A1 -x "$2" | tail -n1; }
# What both programs carry: icon, manifest, version block, and a PE header declaring Windows 10.
check_exe() {
    local exe=$build/$1.exe subsystem=$2 description=$3 pe_header icon_sizes manifest key value
    [[ -f $exe ]] || fail "$exe was not built"
    pe_header=$(x86_64-w64-mingw32-objdump -p "$exe")
    grep -Eq "^Subsystem[[:space:]]+0+[23][[:space:]]+\($subsystem\)" <<<"$pe_header" \
        || fail "$1.exe is not a $subsystem-subsystem program"
    for key in MajorOSystemVersion MajorSubsystemVersion; do
        grep -Eq "^${key}[[:space:]]+10\$" <<<"$pe_header" || fail "$1.exe: $key is not 10 (Windows 10)"
    done
    for key in MinorOSystemVersion MinorSubsystemVersion; do
        grep -Eq "^${key}[[:space:]]+0\$" <<<"$pe_header" || fail "$1.exe: $key is not 0 (Windows 10)"
    done
    icon_sizes=$(wrestool -x --type=group_icon "$exe" | icotool -l - | sed -n 's/.*--width=\([0-9]*\) --height=\([0-9]*\).*/\1x\2/p' | sort -n | tr '\n' ' ')
    [[ $icon_sizes == "32x32 48x48 128x128 " ]] || fail "$1.exe: the icon resource holds [$icon_sizes], expected 32x32 48x48 128x128"
    # The manifest Windows reads at start: resource 1 of type 24.
    manifest=$(wrestool -x --raw --type=24 --name=1 "$exe")
    xmllint --noout - <<<"$manifest" 2>/dev/null || fail "$1.exe: the manifest is not well-formed XML"
    for value in '<dpiAwareness xmlns="http://schemas.microsoft.com/SMI/2016/WindowsSettings">PerMonitorV2, PerMonitor</dpiAwareness>' \
                 '<dpiAware xmlns="http://schemas.microsoft.com/SMI/2005/WindowsSettings">true/pm</dpiAware>' \
                 '<supportedOS Id="{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"/>' \
                 '<requestedExecutionLevel level="asInvoker" uiAccess="false"/>'; do
        grep -qF "$value" <<<"$manifest" || fail "$1.exe: the manifest lacks $value"
    done
    if grep -qi activeCodePage <<<"$manifest"; then fail "$1.exe: the manifest sets an active code page"; fi
    for key in FileVersion ProductVersion; do
        [[ $(version_string "$exe" $key) == "$version" ]] || fail "$1.exe: the version block's $key is not $version"
    done
    [[ $(version_string "$exe" FileDescription) == "$description" ]] \
        || fail "$1.exe: FileDescription is [$(version_string "$exe" FileDescription)], expected [$description]"
    [[ $(version_string "$exe" OriginalFilename) == "$1.exe" ]] || fail "$1.exe: wrong OriginalFilename"
    [[ $(version_string "$exe" CompanyName) == "Kestrane" ]] || fail "$1.exe: CompanyName is not Kestrane"
    [[ $(version_string "$exe" LegalCopyright) == "Copyright (C) 2026 Kestrane developers" ]] \
        || fail "$1.exe: LegalCopyright is [$(version_string "$exe" LegalCopyright)]"
    # The fixed part (what Explorer shows as "File version"): after the signature FEEF04BD and
    # the structure's version, the file version as two little-endian words of two halves each.
    local version_bytes fixed b
    version_bytes=" $(wrestool -x --raw --type=version "$exe" | od -An -tx1 -v | tr -s ' \n' ' ')"
    [[ $version_bytes == *" bd 04 ef fe "* ]] || fail "$1.exe: the version block has no fixed file information"
    read -r -a b <<<"${version_bytes#* bd 04 ef fe }"
    fixed="$((16#${b[7]}${b[6]})).$((16#${b[5]}${b[4]})).$((16#${b[11]}${b[10]})).$((16#${b[9]}${b[8]}))"
    [[ $fixed == "$version.0" || $fixed == "$version" ]] || fail "$1.exe: the version block's file version is $fixed, not $version"
    echo "ok - $1.exe: $subsystem, icon $icon_sizes, manifest (per-monitor v2, Windows 10/11, asInvoker), OS and subsystem 10.0, version block $version \"$description\""
}
step "check kestrane-retriever.exe and kestrane-selection.exe"
check_exe kestrane-retriever "Windows GUI" "Kestrane Database Retriever"
check_exe kestrane-selection "Windows CUI" "Reads the selection Kestrane Database Retriever serves"

# --- hardening of the .exe (cmake/Hardening.cmake) ---------------------------------------------
# ASLR with high entropy and DEP as the linker sets them; the stack protector's check and
# guard inside each .exe (libssp linked statically: no libssp-0.dll to ship).
step "hardening of kestrane-retriever.exe and kestrane-selection.exe"
for program in kestrane-retriever.exe kestrane-selection.exe; do
    header=$(x86_64-w64-mingw32-objdump -p "$build/$program")
    for flag in HIGH_ENTROPY_VA DYNAMIC_BASE NX_COMPAT; do
        grep -Eq "^[[:space:]]+$flag\$" <<<"$header" || fail "$program lacks $flag in its DllCharacteristics"
    done
    symbols=$(x86_64-w64-mingw32-nm "$build/$program")
    for symbol in __stack_chk_fail __stack_chk_guard; do
        grep -Eq " [TtBbDd] $symbol\$" <<<"$symbols" || fail "$program has no stack protector ($symbol)"
    done
    if grep -qi 'DLL Name: libssp' <<<"$header"; then fail "$program loads libssp as a DLL"; fi
    echo "ok - $program: $(sed -n 's/^DllCharacteristics[[:space:]]*/DllCharacteristics /p' <<<"$header")" \
         "(HIGH_ENTROPY_VA DYNAMIC_BASE NX_COMPAT), stack protector linked in"
done

# Windows-only sources compile here; POSIX ones must stay in src/platform/.
if grep -rnE '#[[:space:]]*include[[:space:]]*<(unistd|fcntl|pthread|dlfcn|signal|termios|pwd|sys/[a-z_]+|linux/[a-z_]+)\.h>' \
        "$root/src" --include='*.cpp' --include='*.h' | grep -v "^$root/src/platform/"; then
    fail "system headers of Linux or POSIX outside src/platform/"
fi
echo "ok - no POSIX or Linux header outside src/platform/"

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
    ctest --preset windows-cross --no-tests=error -R '^tst_(form1|controls|cataloguebrowser)$' \
    || tests_status=$?
wait "$tls_pid" || tests_status=$?
step "https under Wine, its output:"
cat "$work/windows-tls.log"

step "a killed copy never blocks the next, even with its process id (restarts the wineserver)"
ctest --preset windows-cross --no-tests=error -R '^guard_wine_same_pid$' || tests_status=$?

# --- the zip ----------------------------------------------------------------------------------
step "the portable folder and zip"
package=kestrane-retriever-$version-windows-x86_64
rm -rf "${build:?}/$package" "$build/$package.zip"
cmake --install build-windows >/dev/null
[[ -f $build/$package/kestrane-retriever.exe ]] || fail "cmake --install build-windows did not fill $build/$package/"
(cd build-windows && cpack) >/dev/null
zip=$build/$package.zip
[[ -f $zip ]] || fail "cpack made no $zip"
for f in kestrane-retriever.exe kestrane-selection.exe Qt6Core.dll Qt6Gui.dll Qt6Widgets.dll Qt6Network.dll \
         libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll qt.conf \
         plugins/platforms/qwindows.dll plugins/styles/qwindowsvistastyle.dll \
         plugins/tls/qschannelbackend.dll plugins/imageformats/qico.dll; do
    unzip -l "$zip" "$package/$f" >/dev/null || fail "$zip lacks $package/$f"
done
if unzip -Z1 "$zip" | grep -Ev "^$package/"; then
    fail "$zip holds files outside $package/"
fi
if unzip -Z1 "$zip" | grep -E '\.desktop$|/share/|hicolor'; then
    fail "$zip holds Linux desktop files"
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
    fail "$dll is loaded by the Windows folder but is neither in it nor part of Windows"
done < <(find "$build/$package" -iname '*.exe' -o -iname '*.dll' | xargs x86_64-w64-mingw32-objdump -p \
         | sed -n 's/^[[:space:]]*DLL Name: //p' | sort -fu)
echo "ok - $(basename "$zip"): one folder, self-contained, no Linux desktop files"

# What ships carries its notices: our licence, the third-party notices naming every DLL in
# the folder, and the licence texts they point to. Both programs go without debug sections.
notices=$build/$package/THIRD-PARTY-NOTICES.txt
for f in LICENSE.txt THIRD-PARTY-NOTICES.txt licenses/LGPL-3.0.txt licenses/qt6-base.copyright.txt \
         licenses/gcc-mingw-w64.copyright.txt licenses/mingw-w64.copyright.txt; do
    unzip -l "$zip" "$package/$f" >/dev/null || fail "$zip lacks $package/$f"
done
while read -r dll; do
    grep -qF "${dll//\//\\}" "$notices" || fail "THIRD-PARTY-NOTICES.txt does not name $dll"
done < <(cd "$build/$package" && find . -iname '*.dll' -printf '%P\n' | sort)
qt_version=$(sed -n 's/^set(PACKAGE_VERSION "\([0-9.]*\)")/\1/p' "$qt/lib/cmake/Qt6Core/Qt6CoreConfigVersionImpl.cmake" | head -n1)
grep -q "^Qt $qt_version (qtbase)" "$notices" || fail "THIRD-PARTY-NOTICES.txt does not name the Qt that ships, $qt_version"
for p in gcc-mingw-w64-x86-64-posix-runtime mingw-w64-x86-64-dev; do
    v=$(dpkg-query -W -f='${Version}' "$p" 2>/dev/null) || continue
    [[ $p == mingw-w64-x86-64-dev ]] && v="version $v"
    grep -qF "$v" "$notices" || fail "THIRD-PARTY-NOTICES.txt names another $p than the installed $v"
done
for exe in kestrane-retriever.exe kestrane-selection.exe; do
    if x86_64-w64-mingw32-objdump -h "$build/$package/$exe" | grep -Eq '[[:space:]]\.debug_|[[:space:]]\.stab'; then
        fail "$exe in the folder keeps debug sections"
    fi
done
echo "ok - licence and notices for every DLL ($(cd "$build/$package" && find . -iname '*.dll' | wc -l)), programs stripped"

# --- hardening of everything the folder ships -------------------------------------------------
# Every .exe and .dll with ASLR (high entropy) and DEP. Ours and Qt's (the hardened
# tarball) with the stack protector: libssp linked in, found in a stripped file by the
# message its __stack_chk_fail prints, and called from the guarded functions (once more
# from libssp itself); none loads libssp-0.dll. The compiler's runtime DLLs are Debian's
# builds, without the stack protector.
# How many calls to libssp's __stack_chk_fail the PE file $1 makes (0 without libssp).
stack_protector_calls() {
    local file=$1 offset address idx name size vma lma file_offset rest
    offset=$(strings -a -t d "$file" | sed -n 's/^ *\([0-9]*\) \*\*\* stack smashing detected \*\*\*.*/\1/p' | head -n1)
    [[ -n $offset ]] || { echo 0; return; }
    # The message's address, from its place in the file and the section holding it.
    while read -r idx name size vma lma file_offset rest; do
        [[ $idx =~ ^[0-9]+$ ]] || continue
        if ((offset >= 16#$file_offset && offset < 16#$file_offset + 16#$size)); then
            printf -v address '%x' $((16#$vma + offset - 16#$file_offset))
        fi
    done < <(x86_64-w64-mingw32-objdump -h "$file")
    [[ -n ${address:-} ]] || { echo 0; return; }
    # __stack_chk_fail loads the message's address within its first three instructions.
    x86_64-w64-mingw32-objdump -d --no-show-raw-insn "$file" | awk -v message="# 0x$address" '
        $1 ~ /^[0-9a-f]+:$/ { p2 = p1; p1 = p0; p0 = substr($1, 1, length($1) - 1) }
        $2 == "lea" && index($0, message) { entry[p0]; entry[p1]; entry[p2] }
        $2 == "call" { calls[$3]++ }
        END { n = 0; for (e in entry) n += calls["0x" e]; print n }'
}
step "hardening of every .exe and .dll in the folder"
while read -r pe; do
    header=$(x86_64-w64-mingw32-objdump -p "$build/$package/$pe")
    for flag in HIGH_ENTROPY_VA DYNAMIC_BASE NX_COMPAT; do
        grep -Eq "^[[:space:]]+$flag\$" <<<"$header" || fail "$pe lacks $flag in its DllCharacteristics"
    done
    if grep -qi 'DLL Name: libssp' <<<"$header"; then fail "$pe loads libssp as a DLL"; fi
    said="$(sed -n 's/^DllCharacteristics[[:space:]]*/DllCharacteristics /p' <<<"$header") (HIGH_ENTROPY_VA DYNAMIC_BASE NX_COMPAT)"
    case ${pe##*/} in
        libstdc++-6.dll | libgcc_s_seh-1.dll | libwinpthread-1.dll)
            echo "ok - $pe: $said; Debian's build of the compiler's runtime, no stack protector asked" ;;
        *)
            calls=$(stack_protector_calls "$build/$package/$pe")
            ((calls > 1)) || fail "$pe has no stack protector (libssp's __stack_chk_fail is called $calls times)"
            echo "ok - $pe: $said, stack protector linked in ($calls calls to its __stack_chk_fail), no libssp-0.dll" ;;
    esac
done < <(cd "$build/$package" && find . -iname '*.exe' -printf '%P\n' -o -iname '*.dll' -printf '%P\n' | LC_ALL=C sort)

# --- the installer ----------------------------------------------------------------------------
step "the installer"
setup=$build/$package-setup.exe
[[ -f $setup ]] || fail "cpack made no $setup (is makensis installed?)"
setup_staging=$build/_CPack_Packages/win64/NSIS64/$package-setup
[[ -d $setup_staging ]] || fail "no staging folder $setup_staging"
diff <(cd "$build/$package" && find . | sort) <(cd "$setup_staging" && find . | sort) \
    || fail "the installer holds other files than the zip"
echo "ok - $(basename "$setup"), $(stat -c %s "$setup") bytes, holds the zip's files"
# A higher version of the same sources, to install over the first: the version is all that
# changes, so only what carries it is rebuilt; the build folder is set back afterwards.
IFS=. read -r major minor patch <<<"$version"
higher_version=$major.$minor.$((patch + 1))
higher_dir=$build/higher-version
rm -rf "$higher_dir"
cmake --preset windows-cross -DKESTRANE_VERSION_OVERRIDE="$higher_version" >"$build/configure-higher.log" 2>&1 \
    || { cat "$build/configure-higher.log"; fail "configure with version $higher_version failed"; }
cmake --build build-windows --parallel "$jobs" --target kestrane-retriever kestrane-selection >/dev/null
(cd build-windows && cpack -G NSIS64 -B "$higher_dir") >/dev/null
higher_setup=$higher_dir/kestrane-retriever-$higher_version-windows-x86_64-setup.exe
cmake --preset windows-cross -DKESTRANE_VERSION_OVERRIDE= >"$build/configure.log" 2>&1 \
    || { cat "$build/configure.log"; fail "configure back to $version failed"; }
cmake --build build-windows --parallel "$jobs" --target kestrane-retriever kestrane-selection >/dev/null
[[ -f $higher_setup ]] || fail "no $higher_setup"
echo "ok - the same installer at version $higher_version, for the upgrade"

# --- the same zip and installer from a second build (scripts/ci/windows-reproducible.sh) -----
# Elsewhere and otherwise built, beside the Wine steps below (it needs no display, Wine or
# port; the builds above are done), with the source date this build used (it reads it in
# this build's folder); its report comes at the end.
step "the zip and the installer built a second time, to compare (alongside the next steps)"
KESTRANE_JOBS=$jobs bash "$root/scripts/ci/windows-reproducible.sh" "$zip" "$setup" \
    >"$build/reproducible.log" 2>&1 &
reproducible_pid=$!
pids+=("$reproducible_pid")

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
if [[ -x $root/build/demo-site/kestrane-demo-site ]]; then
    unshare_or_not=()
    if unshare -n true 2>/dev/null && command -v ip >/dev/null; then unshare_or_not=(unshare -n); fi
    "${unshare_or_not[@]}" bash -c 'ip link set lo up 2>/dev/null; bash "$@"' screenshot \
        "$root/scripts/screenshot.sh" "$build/window.png" || screenshot_status=$?
else
    echo "(no Linux build in build/ with the demo site: no screenshot)"
fi

step "the second build's comparison (scripts/ci/windows-reproducible.sh)"
reproducible_status=0
wait "$reproducible_pid" || reproducible_status=$?
cat "$build/reproducible.log"
step "done in $((SECONDS - leg_start)) s; zip: $zip; installer: $setup"
((tests_status == 0)) || fail "unit tests under Wine failed (listed above)"
((smoke_status == 0)) || fail "the smoke test of the zip failed"
((installer_status == 0)) || fail "the installer test failed"
((screenshot_status == 0)) || fail "scripts/screenshot.sh failed"
((console_status == 0)) || fail "kestrane-selection.exe in Wine's console failed"
((reproducible_status == 0)) || fail "a second build gave another zip or installer (above)"
echo "=== Windows leg passed ==="
