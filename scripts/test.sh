#!/usr/bin/env bash
# Installs, builds and runs every test, then runs the unit tests again in a build with
# AddressSanitizer and UndefinedBehaviorSanitizer, which turn a touch of freed memory
# (say, after a window went away during a page load) into a failure. Tests start their
# own servers on loopback and stop them; the end-to-end test also uses ports 8480 and 8484.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${KESTRANE_BUILD_DIR:-$root/build}"
bash "$root/scripts/install-deps.sh"
bash "$root/scripts/build.sh"
ctest --test-dir "$build" --output-on-failure -j"$(nproc)"
bash "$root/scripts/ci/bench.sh"

sanitized="$build-sanitized"
cmake -S "$root" -B "$sanitized" -DCMAKE_BUILD_TYPE=Debug -DKESTRANE_SANITIZE=ON
cmake --build "$sanitized" -j"$(nproc)"
# Qt and fontconfig keep some memory until exit on purpose: leak reports are not ours.
ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir "$sanitized" --output-on-failure -j"$(nproc)"
bash "$root/scripts/ci/fuzz.sh" # the fuzz targets, about a minute each, side by side

# The install tree, the Debian package and the installed program.
bash "$root/scripts/ci/package.sh"

# The program built for an https score site, end to end.
bash "$root/scripts/ci/https.sh"

# The Windows build under Wine (KESTRANE_SKIP_WINDOWS=1 skips it).
bash "$root/scripts/ci/windows.sh"
