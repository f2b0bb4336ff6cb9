#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The Windows benchmarks under Wine: builds them (the windows_benchmarks target of the
# windows-cross preset, in build-windows/, the Windows leg's build: the benchmarks and what
# they link, so that the leg then builds only its tests) and runs each in a Wine prefix of
# the run's own, as real Win32 windows on Qt's windows platform, on an X display
# with a window manager (openbox on Xvfb), against the Linux demo site on its port:
#
#   bench_startup       start to window shown and to port accepting, against a plain window
#   bench_retrievelist  Retrieve List, key press to the Country list painted, first and
#                       second press in a process, against a plain Qt window and WinINet:
#                       on the demo site over http; then over https (the test certificate,
#                       its CA trusted in the prefix's store) with the first press 5 s after
#                       the window showed, and at once
#   bench_yield         one idle yield of the window, against a bare PeekMessage loop
#   bench_fetchpage     a fetch of 10 KiB to 1 MiB, against readAll and its floor
#   bench_heldkey       an arrow key held in the Country list while league pages load (a
#                       loopback site of its own), against one selection
#
#   bench-windows.sh [--quick]      (scripts/ci/bench.sh runs it with --quick)
#   KESTRANE_BENCH_WINDOWS_BUILDS="DIR..." bench-windows.sh [--quick]
#                                   each benchmark run from each of these windows-cross build
#                                   folders in turn (built already, say on two Qt versions),
#                                   in the one prefix, side by side
#
# KESTRANE_SKIP_WINDOWS=1 skips it (it says so); KESTRANE_WINDOWS_QT and the other variables
# of scripts/ci/windows.sh find Qt for Windows the same way. Needs the demo site of the default
# build (build/: bash scripts/build.sh) and the fixed port 8480
# free: run it where nothing else uses that port (or in `unshare -n`).
set -euo pipefail
if [[ ${KESTRANE_SKIP_WINDOWS:-0} != 0 ]]; then
    echo "=== Windows benchmarks skipped (KESTRANE_SKIP_WINDOWS=$KESTRANE_SKIP_WINDOWS) ==="
    exit 0
fi
# shellcheck source=../lib/all.sh
source "$(dirname "$0")/../lib/all.sh"
script_start "Windows benchmarks"
quick=()
[[ ${1:-} == --quick ]] && quick=(--quick)
started=$SECONDS
site_exe=$build/demo-site/kestrane-demo-site
bench_build=$root/build-windows

require_tools "$wine" "$wineserver" x86_64-w64-mingw32-gcc-posix x86_64-w64-mingw32-g++-posix ninja \
            Xvfb openbox wmctrl
command -v openssl >/dev/null || fail "openssl is missing (scripts/install-deps.sh installs it)"
[[ -x $site_exe ]] || fail "no demo site at $site_exe (bash scripts/build.sh builds it)"
if listening_on "$site_port"; then fail "port $site_port is in use"; fi

if [[ -n ${KESTRANE_BENCH_WINDOWS_BUILDS:-} ]]; then
    read -r -a bench_builds <<<"$KESTRANE_BENCH_WINDOWS_BUILDS"
    for b in "${bench_builds[@]}"; do
        [[ -f $b/bench/winepath.txt && -f $b/bench_startup.exe ]] || fail "$b holds no built Windows benchmarks"
        qt_of=$(sed -n 's/^Qt6Core_DIR:PATH=//p' "$b/CMakeCache.txt")
        say "$b: Qt $(sed -n 's/^set(PACKAGE_VERSION "\([0-9.]*\)")/\1/p' "$qt_of/Qt6CoreConfigVersionImpl.cmake" | head -n1)"
    done
else
    source "$root/scripts/ci/windows-qt.sh"
    windows_qt "$jobs"
    # With the GCC that built Qt for Windows (in the Debian 13 root on Debian 12).
    windows_toolchain cmake --preset windows-cross >"$work/configure.log" 2>&1 || fail "configure of $bench_build failed"
    windows_toolchain cmake --build "$bench_build" --parallel "$jobs" --target windows_benchmarks >"$work/build.log" 2>&1 \
        || fail "build of the Windows benchmarks failed"
    say "built in $((SECONDS - started)) s"
    bench_builds=("$bench_build")
fi

wine_private_environment
export WINEPREFIX="$work/wine" WINEDEBUG=-all WINEDLLOVERRIDES="winemenubuilder.exe=d"
# Qt's windows platform, whatever the caller's QT_QPA_PLATFORM says (Wine passes WINEQT_X on
# as QT_X, and nothing named QT_*); KESTRANE_WINE_QPA_PLATFORM for its options (as
# scripts/wine-emulator.sh takes it), such as windows:nodirectwrite.
export WINEQT_QPA_PLATFORM=${KESTRANE_WINE_QPA_PLATFORM:-windows}
mkdir "$WINEPREFIX"
at_end stop_wineserver
start_desktop
start_logged site "$site_exe" --port "$site_port"
site_pid=$last_pid
wait_until listening_on "$site_port" || fail "the demo site did not start"
boot_wine_prefix
say "Wine prefix ready at $((SECONDS - started)) s"

run() {
    local b
    for b in "${bench_builds[@]}"; do
        echo
        say "$* ($b)"
        WINEPATH=$(<"$b/bench/winepath.txt") \
            timeout "${KESTRANE_BENCH_TIMEOUT:-1800}" "$wine" "$b/$1.exe" "${@:2}" || fail "$1 failed"
    done
}
run bench_startup "${quick[@]}"
run bench_retrievelist "${quick[@]}" "http://127.0.0.1:$site_port"
run bench_yield "${quick[@]}"
run bench_fetchpage "${quick[@]}"
run bench_heldkey "${quick[@]}"

# The same demo site over https, on the same port, named as "localhost": Wine's WinINet
# matches the host against the certificate's DNS names only (with 127.0.0.1, which the
# certificate names as an address, it refuses it as issued for another host).
stop "$site_pid"
wait_until eval '! listening_on "$site_port"' || fail "the http demo site did not go"
tls=$root/tests/support/tls
start_logged tls-site "$site_exe" --port "$site_port" --tls "$tls/good.pem" "$tls/server.key"
wait_until listening_on "$site_port" || fail "the https demo site did not start"
wine_trust_test_ca
run bench_retrievelist "${quick[@]}" --after 5000 "https://localhost:$site_port"
run bench_retrievelist "${quick[@]}" --after 0 "https://localhost:$site_port"
echo
say "done in $((SECONDS - started)) s"
