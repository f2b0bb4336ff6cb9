#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Checks that the same commit gives the same packages, byte for byte: builds them a second
# time from a copy of the tree at another path, without its git history, as another user,
# with another time zone, locale and umask and a later clock, and compares them with the
# first build's; on a difference it fails and shows diffoscope's account of it. Also checks
# where the date of a build comes from: a SOURCE_DATE_EPOCH that is not whole seconds stops
# the configure, and a tree without history takes the release date kept in the tree.
#
# The first build is the one in build/ (scripts/build.sh: the default preset, with tests
# and benchmarks); the second configures the same preset with both off, so the comparison
# also shows that the packages do not depend on them. The copy has no history, so it would
# take the release date; it is given the first build's date as SOURCE_DATE_EPOCH, as anyone
# rebuilding a release does.
#
# The copy, the variations and the comparison are scripts/ci/reproducible-common.sh's,
# shared with the Windows leg's check. Environment: KESTRANE_JOBS=N   build parallelism
# (default: every core).
set -euo pipefail
# shellcheck source=../lib/all.sh
source "$(dirname "$0")/../lib/all.sh"
script_start reproducible
source "$root/scripts/ci/reproducible-common.sh"

release_date=$(sed -n 's/^set(KESTRANE_RELEASE_DATE \([0-9-]*\))$/\1/p' CMakeLists.txt)
[[ -n $release_date ]] || fail "no KESTRANE_RELEASE_DATE in CMakeLists.txt"

# The first build, brought up to the tree and its last commit (nothing to do in CI, where
# it was just made; cpack alone would configure it again for a new commit only after it
# had read the old date), its package as docs/packaging.md makes it, and the date it took.
[[ -f $build/CPackConfig.cmake ]] || fail "$build is not configured (scripts/build.sh)"
cmake --build "$build" --parallel "$jobs" >"$work/build-first.log" 2>&1 || fail "bringing $build up to date"
(cd build && cpack -G DEB) >"$work/cpack-first.log" 2>&1 || { cat "$work/cpack-first.log"; fail "cpack in $build"; }
deb=$(package_file "$build")
first_date=$(source_date_of "$build")

# --- the copy: the files git would commit, at another path, without the history ---------
# In work/, which the other user must be able to enter.
chmod o+x "$work"
second_tree "$work/second" "$first_date"

# --- where a build's date comes from -----------------------------------------------------
# A configure stops before it looks for Qt, so each value costs about a second.
for bad in "" "1.5" "-1" "12abc" " 1766361600" "1766361600 " "0x10" "1e9" "999999999999"; do
    if SOURCE_DATE_EPOCH=$bad cmake -S "$copy" -B "$work/refused" >"$work/refused.out" 2>&1; then
        fail "SOURCE_DATE_EPOCH=\"$bad\" was taken: $(grep 'Source date' "$work/refused.out")"
    fi
    grep -qF "SOURCE_DATE_EPOCH is \"$bad\": it must be a whole number" "$work/refused.out" \
        || { cat "$work/refused.out"; fail "SOURCE_DATE_EPOCH=\"$bad\" stopped the configure without saying why"; }
done
say "a SOURCE_DATE_EPOCH that is not whole seconds stops the configure and says so"

release_epoch=$(date -u -d "$release_date 00:00" +%s)
env -u SOURCE_DATE_EPOCH cmake -S "$copy" -B "$work/undated" -DKESTRANE_BUILD_TESTS=OFF >"$work/undated.out" 2>&1 \
    || { cat "$work/undated.out"; fail "the tree without history does not configure"; }
grep -qxF -- "-- Source date: $release_epoch, from the release date in the tree, $release_date (no git history here)" "$work/undated.out" \
    || fail "the tree without history did not take $release_date ($release_epoch): $(grep 'Source date' "$work/undated.out")"
say "a tree without history takes the release date in the tree, $release_date ($release_epoch), and says so"

# --- the Debian package, built again -----------------------------------------------------
second_started=$SECONDS
varied cmake --preset default -DKESTRANE_BUILD_TESTS=OFF -DKESTRANE_BUILD_BENCHMARKS=OFF >"$work/configure-second.log" 2>&1 \
    || fail "the second build's configure"
grep -qF "Source date: $first_date, from SOURCE_DATE_EPOCH" "$work/configure-second.log" \
    || fail "the second build did not take $first_date: $(grep 'Source date' "$work/configure-second.log")"
varied cmake --build build >"$work/build-second.log" 2>&1 || fail "the second build"
varied bash -c 'cd build && cpack -G DEB' >"$work/cpack-second.log" 2>&1 || fail "the second build's cpack"
say "the second build and its package took $((SECONDS - second_started)) s with $jobs jobs"
compare_artefacts "$deb" "$build/$deb" "$copy/build/$deb" || fail "$deb: the two builds differ (above)"

# The programs as built, before the package strips them, name neither the copy's folder
# nor its build folder: not in their debug information either.
programs=$(dpkg-deb -c "$build/$deb" | awk '$6 ~ /^\.\/usr\/bin\/./ { sub(/.*\//, "", $6); print $6 }')
[[ -n $programs ]] || fail "$deb holds no programs in /usr/bin"
for program in $programs; do
    built=$(find "$copy/build" -type f -name "$program" -print -quit)
    [[ -n $built ]] || fail "the second build has no $program"
    if grep -qaF "$copy" "$built"; then
        fail "$program as built names the folder it was built in: $(strings -a "$built" | grep -F -m 3 "$copy" | paste -sd' ')"
    fi
done
say "the programs as built (${programs//$'\n'/ }), debug information and all, name no folder of the build"

# The date, read off the package as docs/packaging.md reads it, is the one it was built with.
mkdir -p "$work/published"
cp "$build/$deb" "$work/published/"
carried=$(cd "$work/published" && unset SOURCE_DATE_EPOCH &&
    export SOURCE_DATE_EPOCH=$(TZ=UTC date -d "$(dpkg-deb --fsys-tarfile kestrane-retriever_*_amd64.deb | TZ=UTC tar -tv --full-time | awk 'NR == 1 { print $4, $5 }')" +%s)
    echo "$SOURCE_DATE_EPOCH")
[[ $carried == "$first_date" ]] || fail "docs/packaging.md's command reads $carried off the package, which was built with $first_date"
say "docs/packaging.md's command reads the package's date off it: $carried"
