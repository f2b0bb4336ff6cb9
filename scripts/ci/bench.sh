#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs each benchmark once, briefly, to show that each still builds and runs: the programs of
# the default build (build/, RelWithDebInfo, which builds them beside the tests), so that the
# program's sources are not compiled once more for the bench preset's Release build, which
# docs/benchmarks.md measures on. The window benchmark runs again in a real X11 window of
# the leg's own. Figures are printed, never judged: the machine is shared,
# and only a full run's ratios mean anything.
set -euo pipefail
# shellcheck source=../lib/all.sh
source "$(dirname "$0")/../lib/all.sh"
source "$root/scripts/ci/windows-qt.sh" # for the Windows benchmarks, see the end
windows_qt_before_own_network "$jobs"
own_network "$@" # the fixed ports: a network of its own (scripts/lib/network.sh)
script_start bench
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
private_environment # the start-up benchmark's lock goes in a runtime folder of the run's own
export CMAKE_BUILD_PARALLEL_LEVEL="$jobs"

cmake --preset default >/dev/null
cmake --build --preset default >/dev/null
timeout 60 "$build"/bench/bench_fetchpage --quick
timeout 60 "$build"/bench/bench_leaguepage --quick
timeout 60 "$build"/bench/bench_pagetexts --quick
timeout 60 "$build"/bench/bench_heldkey --quick
timeout 60 "$build"/bench/bench_startup --quick
timeout 60 "$build"/bench/bench_server 200 1
timeout 60 "$build"/bench/bench_listenerclose --quick # on port $serve_port, the program's own
timeout 60 "$build"/bench/bench_readlinklist --benchmark_min_time=0.01
# The stalls as users see them: the league pages in an X11 window (openbox on Xvfb, Qt on
# xcb), where x11pingmeter also times them from outside, as the X server sees them; and the
# held arrow key there.
start_desktop
timeout 60 "$build"/bench/bench_leaguepage --quick
timeout 60 "$build"/bench/bench_heldkey --quick
# The Windows benchmarks under Wine (KESTRANE_SKIP_WINDOWS=1 skips them; they need the demo
# site of build/).
bash scripts/ci/bench-windows.sh --quick
