#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The Debian 13 leg: the tree as it stands, copied into a Debian 13 root made with
# debootstrap, with what scripts/install-deps.sh installs there, built with the default
# preset (a warning fails the leg, as one does nowhere else) and its tests run with the
# default test preset, in a network namespace of their own. As root, on Debian 12 or 13.
#
# The root is kept between runs (made once, then only used: the tree's copy and its
# build are in the run's own work folder) and made again when what made it changed since
# (scripts/install-deps.sh, the package names in scripts/lib/debian.sh, the steps of
# make_root below) or when it is a week old, for the release's updates. Runs of two
# checkouts at once share it: each holds it shared while it runs, and one that must make
# it again waits until it is theirs alone.
#
# Everything in the root runs in a mount and process namespace of its own (unshare), so
# its mounts (/proc, /dev, the copy of the tree) are not seen outside and end with its
# processes, however the leg ends; a mount that shows outside all the same fails the leg
# at its end, after it is taken away.
#
# After the tests it makes the Debian 13 package in the root and tries it there as
# scripts/ci/package.sh tries the Debian 12 one on the host (lintian, installed with apt,
# driven, purged), and keeps it in build-debian13/. Given "other-release" it only tries each
# release's package on the other, once both are made (build/'s and build-debian13/'s: the
# test command runs it after both legs): each must work whole there or, as now, be refused
# by apt with its own message, which is shown.
#
#   KESTRANE_SKIP_DEBIAN13=1          skip the whole leg (it says so)
#   KESTRANE_DEBIAN13_CACHE=DIR       where the root is kept (default
#                                     /var/cache/kestrane/debian13)
#   KESTRANE_DEBIAN_MIRROR=URL        the Debian archive (default http://deb.debian.org/debian)
#   KESTRANE_DEBIAN13_JOBS=N          build parallelism (default 2: the leg runs beside the
#                                     others, at the lowest priority for its build)
#
#   scripts/ci/debian13.sh run [--host-network] COMMAND...
# runs COMMAND in the same root instead of the leg's build and tests: in this checkout, bound
# at its own path (so that what it builds there serves outside the root too), in a network
# namespace of its own unless --host-network (for apt), with this run's KESTRANE_* variables
# and SOURCE_DATE_EPOCH; a worktree's git folder is bound there too.
# The Windows build is made there with Debian 13's mingw-w64 (windows_toolchain,
# scripts/ci/windows-qt.sh).
set -euo pipefail

usage="usage: $0 [other-release | run [--host-network] COMMAND...]"
mode=leg run_network=own-network
case ${1:-} in
    "") ;;
    other-release)
        mode=other-release
        shift
        (($# == 0)) || { echo "$usage" >&2; exit 2; }
        ;;
    run)
        mode=run
        shift
        [[ ${1:-} == --host-network ]] && { run_network=host-network; shift; }
        (($#)) || { echo "$usage" >&2; exit 2; }
        ;;
    *) echo "$usage" >&2; exit 2 ;;
esac

# Without the leg there is no Debian 13 package to try on the other release either.
if [[ $mode != run && ${KESTRANE_SKIP_DEBIAN13:-0} != 0 ]]; then
    echo "=== Debian 13 leg skipped (KESTRANE_SKIP_DEBIAN13=$KESTRANE_SKIP_DEBIAN13) ==="
    exit 0
fi

# shellcheck source=../lib/all.sh
source "$(dirname "$0")/../lib/all.sh"
# shellcheck source=../lib/debian.sh
source "$root/scripts/lib/debian.sh"
script_start "Debian 13"
[[ $mode != run ]] || LEG="Debian 13 root"
leg_start=$SECONDS
((EUID == 0)) || fail "needs root (debootstrap, chroot and namespaces)"
require_tools debootstrap unshare chroot flock ip sha256sum

cache=${KESTRANE_DEBIAN13_CACHE:-/var/cache/kestrane/debian13}
mirror=${KESTRANE_DEBIAN_MIRROR:-http://deb.debian.org/debian}
build_jobs=${KESTRANE_DEBIAN13_JOBS:-2}
debian_root=$cache/root
# Where the run's own folder (the tree's copy, a home) shows in the root.
inside=/kestrane
mkdir -p "$cache"

# Runs COMMAND... in root $1, as root, in a mount and process namespace of its own: /proc,
# /dev, /sys, an empty /tmp, the run's folder at $inside, and, with $2 "own-network", a
# network namespace with only loopback up; with "host-network", the host's network and
# its name servers (for apt). The namespace's processes all end with the first one, and
# that one with unshare, which runs in the background so that a signal to this script
# ends the wait at once and the end (script.sh's cleanup) stops it. The folders bind_tree
# names (separated by colons) are bound in the root at their own paths as well.
bind_tree=
in_root() {
    local dir=$1 network=$2
    shift 2
    local flags=(--mount --propagation private --pid --fork --kill-child)
    [[ $network == own-network ]] && flags+=(--net)
    # shellcheck disable=SC2016
    unshare "${flags[@]}" bash -c '
        set -e
        dir=$1 network=$2 run=$3 tree=$4
        shift 4
        mount -t proc proc "$dir/proc"
        mount --rbind /dev "$dir/dev"
        mount -t sysfs sysfs "$dir/sys"
        mount -t tmpfs -o mode=1777 tmpfs "$dir/tmp"
        mkdir -p "$dir'"$inside"'"
        mount --bind "$run" "$dir'"$inside"'"
        IFS=: read -r -a trees <<<"$tree"
        for t in "${trees[@]}"; do
            mkdir -p "$dir$t"
            mount --bind "$t" "$dir$t"
        done
        if [[ $network == own-network ]]; then
            ip link set lo up
        else
            mount --bind -o ro /etc/resolv.conf "$dir/etc/resolv.conf"
        fi
        exec chroot "$dir" /usr/bin/env -i PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin \
            HOME='"$inside"'/home LANG=C.UTF-8 TERM=dumb CI="${CI:-}" "$@"
    ' in_root "$dir" "$network" "$work/run" "$bind_tree" "$@" &
    local namespace=$!
    pids+=("$namespace")
    wait "$namespace"
}

# A Debian 13 root in folder $1, with what scripts/install-deps.sh installs: the
# release's archive, its updates and its security updates, as a Debian 13 installs them.
make_root() {
    local dir=$1
    nice -n 19 debootstrap --variant=minbase "$debian13" "$dir" "$mirror" >"$work/debootstrap.log" 2>&1 ||
        fail "debootstrap of $debian13 from $mirror"
    cat >"$dir/etc/apt/sources.list.d/debian.sources" <<EOF
Types: deb
URIs: $mirror
Suites: $debian13 $debian13-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb
URIs: ${mirror%/debian}/debian-security
Suites: $debian13-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
    rm -f "$dir/etc/apt/sources.list"
    : >"$dir/etc/resolv.conf"
    mkdir -p "$work/run/install/scripts/lib"
    cp scripts/install-deps.sh "$work/run/install/scripts/"
    cp scripts/lib/debian.sh "$work/run/install/scripts/lib/"
    in_root "$dir" host-network nice -n 19 bash "$inside/install/scripts/install-deps.sh" \
        >"$work/install.log" 2>&1 || fail "scripts/install-deps.sh in the $debian13 root"
    rm -rf "$work/run/install"
}

# What made the root: a root made by other steps, for other packages, is made again.
stamp() {
    {
        cat scripts/install-deps.sh scripts/lib/debian.sh
        declare -f make_root in_root
        echo "$debian13 $mirror"
    } | sha256sum | cut -d' ' -f1
}

fresh() {
    [[ -d $debian_root && -f $cache/stamp && $(cat "$cache/stamp") == "$(stamp)" ]] &&
        [[ -n $(find "$cache/stamp" -mtime -7) ]]
}

# Mounts under the cache that show outside the leg's namespaces: none, unless unshare
# let one out.
mounts_outside() { awk -v cache="$cache/" 'index($5, cache) == 1 { print $5 }' /proc/self/mountinfo; }
check_no_mount_left() {
    local left
    mapfile -t left < <(mounts_outside)
    ((${#left[@]} == 0)) && return 0
    echo "$LEG: FAILED: mounts left outside the namespace: ${left[*]}" >&2
    umount -R -l "${left[@]}" 2>/dev/null || true
    exit 1
}
at_end check_no_mount_left
# The copy and its build go at the end whatever it is; the logs stay when the leg fails.
at_end rm -rf --one-file-system "$work/run"

mkdir -p "$work/run/home"
exec {lock}>"$cache/lock"
flock -s "$lock"
if ! fresh; then
    flock -u "$lock"
    flock -x "$lock"
    if ! fresh; then
        [[ -z $(mounts_outside) ]] || fail "mounts under $cache: $(mounts_outside)"
        say "making the $debian13 root in $debian_root (the last one is stale or missing)"
        rm -rf --one-file-system "$debian_root.new" "$debian_root"
        rm -f "$cache/stamp"
        make_root "$debian_root.new"
        rm -f "$work/debootstrap.log" "$work/install.log"
        mv "$debian_root.new" "$debian_root"
        stamp >"$cache/stamp"
        say "root made in $((SECONDS - leg_start)) s"
    fi
    flock -s "$lock"
else
    say "the $debian13 root in $debian_root, made $(date -r "$cache/stamp" '+%F %T')"
fi
say "$(grep PRETTY_NAME "$debian_root/etc/os-release")"

# Package $2 (a path on this machine) installed with apt in root $1 ("host" for this
# machine), holding the package lock there, as package.sh does: it must be refused, with
# apt's own message, which goes to the log $3. Were it installed, it is purged again and the
# leg fails: it is then to be tried whole there.
refused_by_apt() {
    local where=$1 deb=$2 log=$3 status=0
    if [[ $where == host ]]; then
        flock /var/lock/kestrane-package.lock env DEBIAN_FRONTEND=noninteractive \
            apt-get -o DPkg::Lock::Timeout="$dpkg_lock_wait" install -y "$deb" >"$log" 2>&1 || status=$?
    else
        cp "$deb" "$work/run/"
        in_root "$where" own-network flock /var/lock/kestrane-package.lock env DEBIAN_FRONTEND=noninteractive \
            apt-get install -y "$inside/$(basename "$deb")" >"$log" 2>&1 || status=$?
    fi
    if ((status == 0)); then
        if [[ $where == host ]]; then apt-get purge -y kestrane-retriever >/dev/null 2>&1 || true
        else in_root "$where" own-network apt-get purge -y kestrane-retriever >/dev/null 2>&1 || true; fi
        fail "$(basename "$deb") installed ($log): it must then work whole there, which this leg does not try"
    fi
    grep -q 'unmet dependencies' "$log" || { cat "$log"; fail "apt refused $(basename "$deb") for another reason than its dependencies"; }
}

if [[ $mode == other-release ]]; then
    mkdir -p "$work/run"
    deb12=$build/$(package_file "$build")
    [[ $deb12 == *+deb12u*.deb && -f $deb12 ]] || fail "no Debian 12 package in $build (scripts/ci/package.sh makes it)"
    deb13=$(find "$root/build-debian13" -maxdepth 1 -name 'kestrane-retriever_*+deb13u*_amd64.deb' 2>/dev/null | head -n 1)
    [[ -n $deb13 ]] || fail "no Debian 13 package in build-debian13/ (this leg makes it)"
    refused_by_apt "$debian_root" "$deb12" "$work/12-on-13.log"
    say "$(basename "$deb12") on Debian 13: apt refuses it: $(grep -E '^ *kestrane-retriever : Depends' "$work/12-on-13.log" | head -n 1 | sed 's/^ *//')"
    refused_by_apt host "$deb13" "$work/13-on-12.log"
    say "$(basename "$deb13") on Debian 12: apt refuses it: $(grep -E '^ *kestrane-retriever : Depends' "$work/13-on-12.log" | head -n 1 | sed 's/^ *//')"
    exit 0
fi

if [[ $mode == run ]]; then
    passed=()
    while read -r name; do
        [[ $name == KESTRANE_DEBIAN13_* ]] || passed+=("$name=${!name}")
    done < <(compgen -e | grep -E '^(KESTRANE_|SOURCE_DATE_EPOCH$)' || true)
    # A git worktree's history is in the main checkout's git folder.
    bind_tree=$root
    common=$(git rev-parse --path-format=absolute --git-common-dir 2>/dev/null) &&
        [[ $common != "$root"/* ]] && bind_tree+=:$common
    run_status=0
    in_root "$debian_root" "$run_network" "${passed[@]}" bash -c 'cd "$1" && shift && exec "$@"' run "$root" "$@" ||
        run_status=$?
    exit "$run_status"
fi

# The tree as git knows it (tracked files as they stand, and new ones not ignored).
mkdir -p "$work/run/src"
git ls-files -z --cached --others --exclude-standard |
    while IFS= read -r -d '' f; do [[ ! -e $f ]] || printf '%s\0' "$f"; done |
    tar --null -T - -cf - | tar -xf - -C "$work/run/src"

build_started=$SECONDS
# The source date of the host's tree (the copy has no history): the package's times, as a
# release made on the host would have them.
source_date=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct)}
in_root "$debian_root" own-network bash -c "cd $inside/src && SOURCE_DATE_EPOCH=$source_date cmake --preset default &&
    nice -n 19 cmake --build --preset default -j$build_jobs" >"$work/build.log" 2>&1 ||
    fail "the build on Debian 13"
if grep -E 'warning:|CMake Warning' "$work/build.log" >"$work/warnings.log"; then
    fail "the build on Debian 13 warns: $(wc -l <"$work/warnings.log") lines in warnings.log"
fi
rm -f "$work/warnings.log"
say "built with no warning in $((SECONDS - build_started)) s"

tests_started=$SECONDS
in_root "$debian_root" own-network bash -c "cd $inside/src && ctest --preset default -j4" >"$work/tests.log" 2>&1 ||
    { cat "$work/tests.log"; fail "the tests on Debian 13"; }
grep -E 'tests passed|Total Test time' "$work/tests.log" | sed "s/^/$LEG: /"
say "tests in $((SECONDS - tests_started)) s; the leg in $((SECONDS - leg_start)) s"

# The Debian 13 package, made, checked and tried in the root as package.sh does on the host.
package_started=$SECONDS
in_root "$debian_root" own-network bash "$inside/src/scripts/ci/package.sh" >"$work/package.log" 2>&1 ||
    { cat "$work/package.log"; fail "the Debian 13 package (scripts/ci/package.sh in the root)"; }
sed "s/^/$LEG: /" "$work/package.log"
# ... and built again, otherwise, and compared byte for byte, as reproducible.sh does on the host.
in_root "$debian_root" own-network bash -c "cd $inside/src && KESTRANE_JOBS=$build_jobs nice -n 19 bash scripts/ci/reproducible.sh" \
    >"$work/reproducible.log" 2>&1 || { cat "$work/reproducible.log"; fail "the Debian 13 package built again differs (scripts/ci/reproducible.sh in the root)"; }
sed "s/^/$LEG: /" "$work/reproducible.log"
rm -rf "$root/build-debian13"
mkdir -p "$root/build-debian13"
cp "$work/run/src/build/"kestrane-retriever_*+deb13u*_amd64.deb "$root/build-debian13/"
say "the Debian 13 package in build-debian13/, tried in $((SECONDS - package_started)) s; the leg in $((SECONDS - leg_start)) s"