#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs what is needed, builds, and runs every test: the unit and end-to-end tests, the
# same again in a build with AddressSanitizer and UndefinedBehaviorSanitizer (which turn a
# touch of freed memory, say after a window went away during a page load, into a failure),
# then the legs in scripts/ci/: benchmarks run once, fuzzing, the sources' checks, the
# commands of the README and docs/, the install tree and Debian package, the package built again elsewhere
# and compared byte for byte, an https site end to end, and
# the Windows build under Wine. Tests start their own servers on loopback and stop them;
# the end-to-end tests and several legs use the fixed ports 8480 and 8484, so they run one
# after another. The sources' checks use no port, no display and no timing, only minutes of
# processor time: they start once the default build is made (clang-tidy reads its compile
# commands) and run beside every leg after it, which spend much of theirs waiting (for
# windows, for Wine), at the lowest priority so that those legs go first, and their output
# is shown in one piece once they end. The Debian 13 leg (the build and its tests in a
# Debian 13 root of their own, then the Debian 13 package made and tried there) starts
# before all of them and runs beside them in the same way, its tests in a network namespace
# of their own; once it and the package leg have ended, each release's package is tried on
# the other.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
started=$SECONDS
leg() { echo; echo "=== test.sh [$((SECONDS - started)) s]: $*"; }

leg "packages"
bash scripts/install-deps.sh

# Needs only its own root (made or kept in /var/cache), so it starts first and runs beside
# every leg below; its build at the lowest priority, its tests in a network namespace of
# their own. In a process group of its own, as the sources' checks below.
leg "Debian 13: the build and the tests in a Debian 13 root (beside the legs below; its output when it ends)"
debian13_log=$(mktemp "${TMPDIR:-/tmp}/kestrane-debian13.XXXXXX")
set -m
bash scripts/ci/debian13.sh >"$debian13_log" 2>&1 &
debian13_pid=$!
set +m
debian13_started=$SECONDS
trap 'kill -- -"$debian13_pid" 2>/dev/null || true; rm -f "$debian13_log"' EXIT

leg "build (RelWithDebInfo, build)"
bash scripts/build.sh

# In a process group of its own (set -m), so that a leg failing below ends it too, but in
# this session: a new session would get a scheduling group of its own (autogroup), level
# with this one, and its niceness would count for nothing against the legs.
leg "the sources: licence lines, clang-format, clang-tidy on build/ (beside the legs below; its output when it ends)"
lint_log=$(mktemp "${TMPDIR:-/tmp}/kestrane-lint.XXXXXX")
set -m
nice -n 19 bash scripts/ci/lint.sh build >"$lint_log" 2>&1 &
lint_pid=$!
set +m
lint_started=$SECONDS
tests_pid=
tests_log=$(mktemp "${TMPDIR:-/tmp}/kestrane-tests.XXXXXX")
trap 'kill -- -"$debian13_pid" -"$lint_pid" ${tests_pid:+-"$tests_pid"} 2>/dev/null || true; rm -f "$debian13_log" "$lint_log" "$tests_log"' EXIT

# The tests of build/ spend most of their minute waiting (the end-to-end test sits out the
# program's shipped time-outs): the sanitizer build, at a lower priority than the tests,
# uses that time. Their output comes in one piece once both end.
leg "the tests of build/ (beside the sanitizer build below; their output when both end)"
set -m
ctest --preset default -j"$(nproc)" >"$tests_log" 2>&1 &
tests_pid=$!
set +m

leg "build and test with AddressSanitizer and UndefinedBehaviorSanitizer (build-sanitized)"
cmake --preset asan >/dev/null
nice -n 10 cmake --build --preset asan -j"$(nproc)"
tests_status=0
wait "$tests_pid" || tests_status=$?
tests_pid=
leg "the tests of build/, ended with status $tests_status:"
cat "$tests_log"
((tests_status == 0))
# Qt and fontconfig keep some memory until exit on purpose: leak reports are not ours
# (the preset sets ASAN_OPTIONS=detect_leaks=0). The end-to-end test leaves out its minute
# of the shipped time-outs, which the tests of build/ ran through the same code; the unit
# tests still run those paths here, with their own short intervals.
KESTRANE_E2E_TIMEOUTS=0 ctest --preset asan -j"$(nproc)"

leg "benchmarks, each run once"
bash scripts/ci/bench.sh

leg "fuzz targets, about a minute each, side by side"
bash scripts/ci/fuzz.sh

leg "the commands of the README and docs/, and their links"
bash scripts/ci/readme.sh

leg "the install tree, the Debian package and the installed program"
bash scripts/ci/package.sh

leg "the Debian package built again at another path, as another user, later, and compared"
bash scripts/ci/reproducible.sh

leg "the program built for an https score site, end to end"
bash scripts/ci/https.sh

leg "the Windows build under Wine (KESTRANE_SKIP_WINDOWS=1 skips it)"
bash scripts/ci/windows.sh

debian13_status=0
wait "$debian13_pid" || debian13_status=$?
leg "Debian 13, started at $debian13_started s, ended with status $debian13_status:"
cat "$debian13_log"
((debian13_status == 0))

leg "each release's package on the other: the Debian 12 package in the Debian 13 root, the Debian 13 package here"
bash scripts/ci/debian13.sh other-release

lint_status=0
wait "$lint_pid" || lint_status=$?
leg "the sources' checks, started at $lint_started s, ended with status $lint_status:"
cat "$lint_log"
((lint_status == 0))

leg "all passed"
