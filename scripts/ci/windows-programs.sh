#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The two Windows programs as the cross build made them: each is a program of its subsystem
# (GUI, console) with the icon, the application manifest, the version block of the project's
# name, version and publisher, a PE header declaring Windows 10, and the hardening of
# cmake/Hardening.cmake (ASLR with high entropy, DEP, the stack protector linked in).
#
#   windows-programs.sh BUILD      (the windows-cross preset's folder, built)
#
# scripts/ci/windows.sh runs it after the build. Uses no port, display or Wine.
set -euo pipefail
# shellcheck source=../lib/all.sh
source "$(dirname "$0")/../lib/all.sh"
script_start "Windows programs"
(($# == 1)) || { echo "usage: $0 BUILD" >&2; exit 2; }
build=$(realpath "$1")
require_tools x86_64-w64-mingw32-objdump x86_64-w64-mingw32-nm wrestool icotool xmllint

# The project's facts (its name, version, publisher) as they reach the packages.
product=$(cpack_setting "$build" CPACK_KESTRANE_PRODUCT_NAME)
version=$(cpack_setting "$build" CPACK_PACKAGE_VERSION)
publisher=$(cpack_setting "$build" CPACK_PACKAGE_VENDOR)
copyright=$(cpack_setting "$build" CPACK_NSIS_KESTRANE_COPYRIGHT)
[[ -n $product && -n $version && -n $publisher && -n $copyright ]] \
    || fail "$build/CPackConfig.cmake lacks the product's name, version, publisher or copyright (is $build configured?)"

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
    for pair in "FileDescription=$description" "ProductName=$product" "OriginalFilename=$1.exe" \
                "CompanyName=$publisher" "LegalCopyright=$copyright"; do
        key=${pair%%=*} value=${pair#*=}
        [[ $(version_string "$exe" "$key") == "$value" ]] \
            || fail "$1.exe: the version block's $key is [$(version_string "$exe" "$key")], expected [$value]"
    done
    # The fixed part (what Explorer shows as "File version"): after the signature FEEF04BD and
    # the structure's version, the file version as two little-endian words of two halves each.
    local version_bytes fixed b
    version_bytes=" $(wrestool -x --raw --type=version "$exe" | od -An -tx1 -v | tr -s ' \n' ' ')"
    [[ $version_bytes == *" bd 04 ef fe "* ]] || fail "$1.exe: the version block has no fixed file information"
    read -r -a b <<<"${version_bytes#* bd 04 ef fe }"
    fixed="$((16#${b[7]}${b[6]})).$((16#${b[5]}${b[4]})).$((16#${b[11]}${b[10]})).$((16#${b[9]}${b[8]}))"
    [[ $fixed == "$version.0" || $fixed == "$version" ]] || fail "$1.exe: the version block's file version is $fixed, not $version"
    say "ok - $1.exe: $subsystem, icon $icon_sizes, manifest (per-monitor v2, Windows 10/11, asInvoker), OS and subsystem 10.0, version block $version \"$description\" of $product"
}
check_exe kestrane-retriever "Windows GUI" "$product"
check_exe kestrane-selection "Windows CUI" "Reads the selection $product serves"

# ASLR with high entropy and DEP as the linker sets them; the stack protector's check and
# guard inside each .exe (libssp linked statically: no libssp-0.dll to ship).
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
    say "ok - $program: $(sed -n 's/^DllCharacteristics[[:space:]]*/DllCharacteristics /p' <<<"$header")" \
        "(HIGH_ENTROPY_VA DYNAMIC_BASE NX_COMPAT), stack protector linked in"
done
