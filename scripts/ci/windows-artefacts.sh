#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# What the portable zip and the installer ship, as `cmake --install` and `cpack` made them
# in the build folder: the zip holds one folder, self-contained (every DLL it loads is in it
# or part of Windows), with no Linux desktop files; our licence, notices naming every DLL
# and the Qt and compiler runtime that ship, the licence texts; both programs stripped;
# every .exe and .dll with ASLR (high entropy) and DEP, and ours and Qt's with the stack
# protector linked in; and the installer made from the same files as the zip.
#
#   windows-artefacts.sh BUILD     (the windows-cross preset's folder, after install and cpack)
#
# scripts/ci/windows.sh runs it once cpack is done. Uses no port or display; Wine's own DLLs
# stand for Windows' (Wine need not run).
set -euo pipefail
# shellcheck source=../lib/all.sh
source "$(dirname "$0")/../lib/all.sh"
script_start "Windows artefacts"
(($# == 1)) || { echo "usage: $0 BUILD" >&2; exit 2; }
build=$(realpath "$1")
require_tools x86_64-w64-mingw32-objdump unzip strings

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[[ -n $version ]] || fail "no project version in $build/CMakeCache.txt"
package=kestrane-retriever-$version-windows-x86_64
folder=$build/$package
zip=$build/$package.zip
setup=$build/$package-setup.exe
[[ -f $folder/kestrane-retriever.exe ]] || fail "no $folder/ (cmake --install $build)"
[[ -f $zip ]] || fail "no $zip (cd $build && cpack)"

# --- the zip ----------------------------------------------------------------------------------
for f in kestrane-retriever.exe kestrane-selection.exe Qt6Core.dll Qt6Gui.dll Qt6Widgets.dll Qt6Network.dll \
         libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll qt.conf \
         plugins/platforms/qwindows.dll plugins/styles/qmodernwindowsstyle.dll \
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
    [[ -f "$folder/$dll" ]] && continue
    [[ ${dll,,} == api-ms-win-* ]] && continue
    [[ -n $(find "$wine_dlls" -maxdepth 1 -iname "$dll" -print -quit) ]] && continue
    fail "$dll is loaded by the Windows folder but is neither in it nor part of Windows"
done < <(find "$folder" -iname '*.exe' -o -iname '*.dll' | xargs x86_64-w64-mingw32-objdump -p \
         | sed -n 's/^[[:space:]]*DLL Name: //p' | sort -fu)
say "ok - $(basename "$zip"): one folder, self-contained, no Linux desktop files"

# --- licence and notices ----------------------------------------------------------------------
# What ships carries its notices: our licence, the third-party notices naming every DLL in
# the folder, and the licence texts they point to. Both programs go without debug sections.
notices=$folder/THIRD-PARTY-NOTICES.txt
for f in LICENSE.txt THIRD-PARTY-NOTICES.txt licenses/LGPL-3.0.txt licenses/qt6-base.copyright.txt \
         licenses/gcc-mingw-w64.copyright.txt licenses/mingw-w64.copyright.txt; do
    unzip -l "$zip" "$package/$f" >/dev/null || fail "$zip lacks $package/$f"
done
while read -r dll; do
    grep -qF "${dll//\//\\}" "$notices" || fail "THIRD-PARTY-NOTICES.txt does not name $dll"
done < <(cd "$folder" && find . -iname '*.dll' -printf '%P\n' | sort)
# The Qt the build was configured with, whose DLLs the folder ships.
qt_core=$(sed -n 's/^Qt6Core_DIR:PATH=//p' "$build/CMakeCache.txt")
qt_version=$(sed -n 's/^set(PACKAGE_VERSION "\([0-9.]*\)")/\1/p' "$qt_core/Qt6CoreConfigVersionImpl.cmake" 2>/dev/null | head -n1)
[[ -n $qt_version ]] || fail "no Qt version in $qt_core/Qt6CoreConfigVersionImpl.cmake (Qt6Core_DIR of $build)"
grep -q "^Qt $qt_version (qtbase)" "$notices" || fail "THIRD-PARTY-NOTICES.txt does not name the Qt that ships, $qt_version"
for p in gcc-mingw-w64-x86-64-posix-runtime mingw-w64-x86-64-dev; do
    v=$(dpkg-query -W -f='${Version}' "$p" 2>/dev/null) || continue
    [[ $p == mingw-w64-x86-64-dev ]] && v="version $v"
    grep -qF "$v" "$notices" || fail "THIRD-PARTY-NOTICES.txt names another $p than the installed $v"
done
for exe in kestrane-retriever.exe kestrane-selection.exe; do
    if x86_64-w64-mingw32-objdump -h "$folder/$exe" | grep -Eq '[[:space:]]\.debug_|[[:space:]]\.stab'; then
        fail "$exe in the folder keeps debug sections"
    fi
done
say "ok - licence and notices for every DLL ($(cd "$folder" && find . -iname '*.dll' | wc -l)), Qt $qt_version named, programs stripped"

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
while read -r pe; do
    header=$(x86_64-w64-mingw32-objdump -p "$folder/$pe")
    for flag in HIGH_ENTROPY_VA DYNAMIC_BASE NX_COMPAT; do
        grep -Eq "^[[:space:]]+$flag\$" <<<"$header" || fail "$pe lacks $flag in its DllCharacteristics"
    done
    if grep -qi 'DLL Name: libssp' <<<"$header"; then fail "$pe loads libssp as a DLL"; fi
    said="$(sed -n 's/^DllCharacteristics[[:space:]]*/DllCharacteristics /p' <<<"$header") (HIGH_ENTROPY_VA DYNAMIC_BASE NX_COMPAT)"
    case ${pe##*/} in
        libstdc++-6.dll | libgcc_s_seh-1.dll | libwinpthread-1.dll)
            say "ok - $pe: $said; Debian's build of the compiler's runtime, no stack protector asked" ;;
        *)
            calls=$(stack_protector_calls "$folder/$pe")
            ((calls > 1)) || fail "$pe has no stack protector (libssp's __stack_chk_fail is called $calls times)"
            say "ok - $pe: $said, stack protector linked in ($calls calls to its __stack_chk_fail), no libssp-0.dll" ;;
    esac
done < <(cd "$folder" && find . -iname '*.exe' -printf '%P\n' -o -iname '*.dll' -printf '%P\n' | LC_ALL=C sort)

# --- the installer ----------------------------------------------------------------------------
[[ -f $setup ]] || fail "cpack made no $setup (is makensis installed?)"
setup_staging=$build/_CPack_Packages/win64/NSIS64/$package-setup
[[ -d $setup_staging ]] || fail "no staging folder $setup_staging"
diff <(cd "$folder" && find . | sort) <(cd "$setup_staging" && find . | sort) \
    || fail "the installer holds other files than the zip"
say "ok - $(basename "$setup"), $(stat -c %s "$setup") bytes, holds the zip's files"
