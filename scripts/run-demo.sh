#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs what is needed, builds, starts the demo score site and then the program, and
# stops the site when the program ends. Exits with the program's status.
set -euo pipefail
# shellcheck source=lib/all.sh
source "$(dirname "$0")/lib/all.sh"
script_start run-demo

bash scripts/install-deps.sh

# The build talks only when something goes wrong, or on the first build of a fresh tree.
log="$build/run-demo-build.log"
first_build=false
[[ -d $build ]] || first_build=true
mkdir -p "$build"
if $first_build; then
    echo "run-demo: building in $build (a few minutes the first time)" >&2
fi
if ! bash scripts/build.sh >"$log" 2>&1; then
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
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
    echo "run-demo: no display found; starting the program under Xvfb (nothing will be visible)" >&2
    start_xvfb
fi
"$program" || status=$?
exit "$status"
