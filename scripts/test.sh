#!/usr/bin/env bash
# Installs, builds and runs every test. Tests start their own servers on loopback and
# stop them; the end-to-end test also uses ports 8480 and 8484.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${KESTRANE_BUILD_DIR:-$root/build}"
bash "$root/scripts/install-deps.sh"
bash "$root/scripts/build.sh"
ctest --test-dir "$build" --output-on-failure -j"$(nproc)"
