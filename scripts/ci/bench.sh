#!/usr/bin/env bash
# Runs every benchmark once, briefly, to show that each still builds and runs. Figures are
# printed, never judged: the machine is shared, and only a full run's ratios mean anything.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${KESTRANE_BUILD_DIR:-$root/build}"
bench="$build/bench"
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
runtime="$(mktemp -d)"
chmod 700 "$runtime"
trap 'rm -rf "$runtime"' EXIT
export XDG_RUNTIME_DIR="$runtime"

timeout 60 "$bench/bench_readlinklist" --benchmark_min_time=0.01
timeout 60 "$bench/bench_fetchpage" --quick
timeout 60 "$bench/bench_leaguepage" --quick
timeout 60 "$bench/bench_startup" --quick
