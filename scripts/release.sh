#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Makes a release of this tree: the Debian packages, one for Debian 12 (built here, on
# Debian 12) and one for Debian 13 (built in the Debian 13 root: scripts/ci/debian13.sh,
# which also tests it there), the Windows zip and the Windows installer, with the steps
# docs/ gives, in one folder with their SHA256SUMS (the format `sha256sum -c` reads):
#
#   bash scripts/release.sh [FOLDER]     (default: build-dist/kestrane-retriever-<version>)
#
# The same commit gives the same four files and so the same SHA256SUMS wherever, whenever
# and by whomever it is built: that is how a published release is checked against a build
# of its own. The time in them is the source date (SOURCE_DATE_EPOCH when set, else the
# last commit's time, else the release date in CMakeLists.txt). Needs what
# scripts/install-deps.sh installs and a Qt for Windows (scripts/ci/windows-qt.sh: the
# pinned tarball beside the checkout, KESTRANE_WINDOWS_QT or KESTRANE_WINDOWS_QT_TARBALL).
# KESTRANE_JOBS sets the build's parallelism (default: every core).
set -euo pipefail

# shellcheck source=lib/all.sh
source "$(dirname "$0")/lib/all.sh"
script_start release
source "$root/scripts/ci/windows-qt.sh"
if (($# > 1)); then
    echo "usage: $0 [FOLDER]" >&2
    exit 2
fi

if [[ -n $(git -C "$root" status --porcelain 2>/dev/null) ]]; then
    say "warning: the tree has changes that are not committed; this release is of the tree, not of a commit"
fi

# The Debian package: the default preset, in build/.
say "the Debian package (build/)"
cmake --preset default >"$work/configure-linux.log" 2>&1 || fail "configure of build/ failed"
cmake --build --preset default --parallel "$jobs" >"$work/build-linux.log" 2>&1 || fail "build of build/ failed"
(cd build && cpack -G DEB) >"$work/cpack-linux.log" 2>&1 || fail "cpack -G DEB failed"
version=$(project_version build)
[[ -n $version ]] || fail "no project version in build/CMakeCache.txt"
deb=build/$(package_file build)
[[ $deb == *+deb12u*.deb ]] || fail "$deb is not a Debian 12 package: the release is made on Debian 12"

# The Debian 13 package: built, tested and tried in the Debian 13 root, kept in build-debian13/.
say "the Debian 13 package (scripts/ci/debian13.sh, into build-debian13/)"
rm -rf build-debian13
bash scripts/ci/debian13.sh >"$work/debian13.log" 2>&1 || { tail -n 40 "$work/debian13.log"; fail "the Debian 13 leg failed"; }
deb13=$(find build-debian13 -maxdepth 1 -name "kestrane-retriever_${version}+deb13u*_amd64.deb" | head -n 1)
[[ -n $deb13 ]] || fail "the Debian 13 leg made no package of $version in build-debian13/"

# The zip and the installer: the windows-cross preset, in build-windows/.
say "the Windows zip and installer (build-windows/)"
windows_qt "$jobs"
# With the GCC that built Qt for Windows (in the Debian 13 root on Debian 12).
windows_toolchain cmake --preset windows-cross >"$work/configure-windows.log" 2>&1 || fail "configure of build-windows/ failed"
windows_toolchain cmake --build --preset windows-cross --parallel "$jobs" >"$work/build-windows.log" 2>&1 \
    || fail "build of build-windows/ failed"
windows_toolchain bash -c 'cd build-windows && cpack' >"$work/cpack-windows.log" 2>&1 || fail "cpack in build-windows/ failed"
package=kestrane-retriever-$version-windows-x86_64
artefacts=("$deb" "$deb13" "build-windows/$package.zip" "build-windows/$package-setup.exe")
for f in "${artefacts[@]}"; do
    [[ -f $f ]] || fail "the build made no $f"
done

folder=$(realpath -m "${1:-$root/build-dist/kestrane-retriever-$version}")
rm -rf "$folder"
mkdir -p "$folder"
cp "${artefacts[@]}" "$folder/"
# In byte order of the names.
(cd "$folder" && export LC_ALL=C && sha256sum -- kestrane-* >SHA256SUMS && sha256sum --quiet -c SHA256SUMS) \
    || fail "SHA256SUMS in $folder does not check"
say "release $version in $folder:"
cat "$folder/SHA256SUMS"
