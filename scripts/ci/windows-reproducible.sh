#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The Windows zip and installer made a second time and compared with the first, byte for
# byte: the same commit gives the same files however it is built. The second build works
# on a copy of the tree at another path, without git's history, so its source date comes
# from SOURCE_DATE_EPOCH, set to the first build's, and with the variations of
# scripts/ci/reproducible-common.sh (shared with the Debian package's check: another user,
# umask, time zone, locale and a later clock). It builds what the two artefacts need (no
# tests or benchmarks) and makes them with docs/windows.md's steps; on a difference it shows
# where with diffoscope, which files of the zip or of the installer's staged folder differ
# and how their PE headers do, and the installers' scripts, and fails.
#
#   scripts/ci/windows-reproducible.sh ZIP SETUP
#
# ZIP and SETUP are the first build's, in its build folder (whose source date the second
# build is given). Needs KESTRANE_WINDOWS_QT (scripts/ci/windows.sh exports it).
# KESTRANE_JOBS sets the build's parallelism (default: every core).
set -euo pipefail

# shellcheck source=../lib/all.sh
source "$(dirname "$0")/../lib/all.sh"
script_start "Windows reproducibility"
source "$root/scripts/ci/reproducible-common.sh"
started=$SECONDS
if (($# != 2)); then
    echo "usage: $0 ZIP SETUP" >&2
    exit 2
fi
first_zip=$(realpath "$1") first_setup=$(realpath "$2")
[[ -f $first_zip && -f $first_setup ]] || fail "no $first_zip or no $first_setup"
[[ -d ${KESTRANE_WINDOWS_QT:-} ]] || fail "KESTRANE_WINDOWS_QT names no folder"
first_build=$(dirname "$first_zip")

# In work/ (kept, with the second build, when the two differ), which the other user must be
# able to enter whatever the folders above the checkout let others do: a checkout in a
# private folder (root's home, a mktemp -d) is built again all the same.
chmod o+x "$work"
second_root=$work/second
second_tree "$second_root" "$(source_date_of "$first_build")"
# Qt for Windows as the other user can read it: where it is, or a copy in work/ when a folder
# above it lets no one else pass (the default place is build-windows-qt/ in the checkout).
if ((${#as_other[@]})) && ! "${as_other[@]}" test -r "$KESTRANE_WINDOWS_QT/lib/cmake/Qt6/Qt6Config.cmake"; then
    cp -a "$KESTRANE_WINDOWS_QT" "$work/qt" || fail "copying Qt for Windows to $work/qt"
    export KESTRANE_WINDOWS_QT=$work/qt
    say "uid $other_uid cannot read Qt for Windows where it is: the second build uses a copy, $KESTRANE_WINDOWS_QT"
fi
varied cmake --preset windows-cross -DKESTRANE_BUILD_TESTS=OFF -DKESTRANE_BUILD_BENCHMARKS=OFF >"$work/configure.log" 2>&1 \
    || fail "the second configure failed"
varied cmake --build --preset windows-cross >"$work/build.log" 2>&1 \
    || fail "the second build failed"
varied bash -c 'cd build-windows && cpack' >"$work/cpack.log" 2>&1 || fail "the second cpack failed"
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
status=0
for first in "$first_zip" "$first_setup"; do
    name=$(basename "$first")
    compare_artefacts "$name" "$first" "$second_build/$name" && continue
    status=1
    if [[ $name == *.zip ]]; then
        mkdir -p "$work/first" "$work/second"
        unzip -q "$first" -d "$work/first"
        unzip -q "$second_build/$name" -d "$work/second"
        echo "what the zips hold:"
        differing_files "$work/first" "$work/second"
    else
        # diffoscope does not look inside an NSIS installer: the files it was made from,
        # and its script with each build's own folders taken out.
        staged=_CPack_Packages/win64/NSIS64
        echo "the files the installers were made from:"
        differing_files "$first_build/$staged/${name%.exe}" "$second_build/$staged/${name%.exe}"
        echo "the installers' scripts:"
        diff <(sed "s|$first_build|BUILD|g; s|$root|SOURCE|g" "$first_build/$staged/project.nsi") \
             <(sed "s|$second_build|BUILD|g; s|$copy|SOURCE|g" "$second_build/$staged/project.nsi") || true
    fi
done
((status == 0)) || fail "the second build's artefacts differ (kept in $second_build)"
rm -rf "$second_root"
say "passed in $((SECONDS - started)) s"
