#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs what building and running the program need (scripts/install-deps.sh program),
# builds the program, its companion and the demo site, starts the demo score site and then
# the program, and stops the site when the program ends. Exits with the program's status.
#
# With no display (neither DISPLAY nor WAYLAND_DISPLAY set) it says so and stops before it
# installs anything, unless KESTRANE_DEMO_UNSEEN=1 asks for the program under Xvfb, where
# nobody sees it (what the scripts that drive the window do; Xvfb is the test command's).
set -euo pipefail
# shellcheck source=lib/all.sh
source "$(dirname "$0")/lib/all.sh"
script_start run-demo

unseen=false
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
    if [[ ${KESTRANE_DEMO_UNSEEN:-0} == 0 ]]; then
        echo "run-demo: no display (neither DISPLAY nor WAYLAND_DISPLAY is set), so nothing was started; KESTRANE_DEMO_UNSEEN=1 runs the program under Xvfb, where nobody sees it" >&2
        exit 1
    fi
    command -v Xvfb >/dev/null || {
        echo "run-demo: KESTRANE_DEMO_UNSEEN=1 needs Xvfb (apt-get install xvfb), which is not installed" >&2
        exit 1
    }
    unseen=true
fi

bash scripts/install-deps.sh program

# The build talks only when something goes wrong, or on the first build of a fresh tree.
# The default preset's folder, as the test command builds it, but only the three programs;
# without Google Benchmark (the test command's) the configure leaves the benchmarks out.
log="$build/run-demo-build.log"
first_build=false
[[ -d $build ]] || first_build=true
mkdir -p "$build"
if $first_build; then
    echo "run-demo: building in $build (a few minutes the first time)" >&2
fi
configure=(cmake --preset default)
dpkg-query -W -f='${Status}' libbenchmark-dev 2>/dev/null | grep -q "install ok installed" ||
    configure+=(-DKESTRANE_BUILD_BENCHMARKS=OFF)
if ! { "${configure[@]}" && cmake --build --preset default -j"$jobs" \
           --target kestrane-retriever kestrane-selection kestrane-demo-site; } >"$log" 2>&1; then
    tail -n 40 "$log" >&2
    echo "run-demo: the build failed; the whole log is in $log" >&2
    exit 1
fi

site_exe="$build/demo-site/kestrane-demo-site"
program="$build/src/app/kestrane-retriever"

if listening_on "$site_port" && pgrep -f -x "$site_exe.*" >/dev/null; then
    # A demo site from an earlier run that is still open: use it as it is. The program then
    # finds its other copy running and says so itself.
    :
else
    site_output="$build/run-demo-site.out" site_errors="$build/run-demo-site.log"
    # Emptied here, before the site starts: the redirection below empties them only once
    # the new process runs, and until then the poll would read what an earlier run's site
    # wrote ("serving on ...") and start the program against a site that is not there.
    : >"$site_output"
    : >"$site_errors"
    "$site_exe" --port "$site_port" >"$site_output" 2>"$site_errors" &
    site=$!
    pids+=("$site") # stopped when this script ends
    # It prints its address once it listens, in its first line (read by the shell itself:
    # the poll starts no process).
    site_serving() {
        local line=
        { read -r line <"$site_output"; } 2>/dev/null || true
        [[ $line == *"serving on"* ]] && return 0
        if ! alive "$site"; then
            # It said why (the port taken, say); pass that on as one line, and stop here.
            reason=$(head -n 1 "$site_errors")
            echo "run-demo: the demo site cannot start, so the program was not started: ${reason:-no reason given}" >&2
            exit 1
        fi
        return 1
    }
    if ! wait_until site_serving; then
        echo "run-demo: the demo site did not say it serves within ${wait_seconds:-20} s, so the program was not started" >&2
        exit 1
    fi
fi

status=0
if $unseen; then
    echo "run-demo: KESTRANE_DEMO_UNSEEN=1: the program runs under Xvfb, where nobody sees it" >&2
    start_xvfb
fi
"$program" || status=$?
exit "$status"
