#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The Windows zip and installer made a second time and compared with the first, byte for
# byte: the same commit gives the same files however it is built. The second build works
# on a copy of the tree (the files git knows, as they are now, and the new files it does
# not ignore) at another, deeper path, without git's history, so its source date comes
# from SOURCE_DATE_EPOCH, set to the first build's; with the clock days ahead (faketime),
# another time zone and locale, umask 0077 and, when run as root, as another user
# (nobody). It builds what the two artefacts need (no tests) and makes them with the
# README's steps; on a difference it shows where with diffoscope and fails.
#
#   scripts/ci/windows-reproducible.sh ZIP SETUP SOURCE_DATE
#
# ZIP and SETUP are the first build's, SOURCE_DATE the source date it used (seconds).
# Needs KESTRANE_WINDOWS_QT (scripts/ci/windows.sh exports it). KESTRANE_JOBS sets the
# build's parallelism (default: every core).
set -euo pipefail

LEG="Windows reproducibility"
source "$(dirname "$0")/common.sh"
started=$SECONDS
if (($# != 3)); then
    echo "usage: $0 ZIP SETUP SOURCE_DATE" >&2
    exit 2
fi
first_zip=$(realpath "$1") first_setup=$(realpath "$2") source_date=$3
[[ -f $first_zip && -f $first_setup ]] || fail "no $first_zip or no $first_setup"
[[ $source_date =~ ^[0-9]+$ ]] || fail "the source date is \"$source_date\", not seconds"
[[ -d ${KESTRANE_WINDOWS_QT:-} ]] || fail "KESTRANE_WINDOWS_QT names no folder"
jobs=${KESTRANE_JOBS:-$(nproc)}
for tool in git diffoscope faketime; do
    command -v "$tool" >/dev/null || fail "$tool is missing (scripts/install-deps.sh installs it)"
done

second_root=$root/build-windows-second
copy=$second_root/another/and/deeper/path/kestrane
rm -rf "$second_root"
mkdir -p "$copy"
git -C "$root" ls-files -z --cached --others --exclude-standard \
    | (cd "$root" && xargs -0 -r sh -c 'for f; do [ -e "$f" ] && printf "%s\0" "$f"; done' copy) \
    | tar -C "$root" --null -T - -cf - | tar -C "$copy" -xf -
[[ -f $copy/CMakeLists.txt ]] || fail "the copy of the tree in $copy has no CMakeLists.txt"

# Another time zone and locale than this run's; a user other than this run's when root can
# have one.
if [[ $(date +%z) == +1400 ]]; then zone=America/Adak; else zone=Pacific/Kiritimati; fi
if [[ $(locale charmap 2>/dev/null) == UTF-8 ]]; then locale=C; else locale=C.UTF-8; fi
as_user=()
user_said="the same user"
if (($(id -u) == 0)) && command -v setpriv >/dev/null; then
    chown -R 65534:65534 "$second_root"
    as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
    user_said="user 65534 (nobody)"
fi
say "second build in $copy: clock 9 days ahead, TZ=$zone, LC_ALL=$locale, umask 0077, $user_said, SOURCE_DATE_EPOCH=$source_date"

second() {
    "${as_user[@]}" env -C "$copy" HOME="$second_root" TZ="$zone" LC_ALL="$locale" LANG="$locale" \
        SOURCE_DATE_EPOCH="$source_date" KESTRANE_WINDOWS_QT="$KESTRANE_WINDOWS_QT" \
        faketime -f +9d bash -c 'umask 0077 && "$@"' second "$@"
}
second cmake --preset windows-cross -DKESTRANE_BUILD_TESTS=OFF >"$work/configure.log" 2>&1 \
    || fail "the second configure failed"
second cmake --build --preset windows-cross --parallel "$jobs" >"$work/build.log" 2>&1 \
    || fail "the second build failed"
second bash -c 'cd build-windows && cpack' >"$work/cpack.log" 2>&1 || fail "the second cpack failed"
say "second build made in $((SECONDS - started)) s"

second_build=$copy/build-windows
# Which files of the folders $1 and $2 differ; for a program or DLL, how its PE header does.
differing_files() {
    local file
    while read -r file; do
        cmp -s "$1/$file" "$2/$file" && continue
        echo "  $file differs"
        case $file in
            *.exe | *.dll)
                diff <(x86_64-w64-mingw32-objdump -p "$1/$file" | sed 1,2d) <(x86_64-w64-mingw32-objdump -p "$2/$file" | sed 1,2d) \
                    | head -n 20 | sed 's/^/    /' || true ;;
        esac
    done < <(cd "$1" && find . -type f -printf '%P\n' | LC_ALL=C sort)
    diff <(cd "$1" && find . -printf '%P\n' | LC_ALL=C sort) <(cd "$2" && find . -printf '%P\n' | LC_ALL=C sort) \
        | sed 's/^/  names: /' || true
}
# diffoscope, without disassembling the programs and DLLs (minutes for libstdc++-6.dll).
show_difference() {
    timeout 300 diffoscope --no-progress --text - --exclude-command '^objdump.*--disassemble' \
        --max-diff-block-lines 40 --max-page-diff-block-lines 40 "$1" "$2" | head -n 300 || true
}
status=0
for first in "$first_zip" "$first_setup"; do
    name=$(basename "$first")
    other=$second_build/$name
    [[ -f $other ]] || fail "the second build made no $name"
    if cmp -s "$first" "$other"; then
        echo "ok - $name: the same $(stat -c %s "$first") bytes, sha256 $(sha256sum "$first" | cut -d' ' -f1)"
        continue
    fi
    status=1
    echo "not ok - $name differs between $first and $other; diffoscope:"
    show_difference "$first" "$other"
    if [[ $name == *.zip ]]; then
        mkdir -p "$work/first" "$work/second"
        unzip -q "$first" -d "$work/first"
        unzip -q "$other" -d "$work/second"
        echo "what the zips hold:"
        differing_files "$work/first" "$work/second"
    else
        # diffoscope does not look inside an NSIS installer: the files it was made from,
        # and its script with each build's own folders taken out.
        staged=_CPack_Packages/win64/NSIS64
        echo "the files the installers were made from:"
        differing_files "$(dirname "$first")/$staged/${name%.exe}" "$second_build/$staged/${name%.exe}"
        echo "the installers' scripts:"
        diff <(sed "s|$(dirname "$first")|BUILD|g; s|$root|SOURCE|g" "$(dirname "$first")/$staged/project.nsi") \
             <(sed "s|$second_build|BUILD|g; s|$copy|SOURCE|g" "$second_build/$staged/project.nsi") || true
    fi
done
((status == 0)) || fail "the second build's artefacts differ (kept in $second_build)"
rm -rf "$second_root"
say "passed in $((SECONDS - started)) s"
