#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The built program's window destroyed by another X client, as "xdotool windowclose" or a
# desktop's clean-up does it: the program ends as on "Exit" (status 0), so port 8484 and
# the single-copy guard are free at once and the next copy starts and serves.
#
#   e2e_destroyed.sh PROGRAM
#
# Runs on a desktop of its own (Xvfb and openbox, scripts/ci/common.sh); exits 77 (skipped)
# when one of its tools is missing. Uses the fixed port 8484: run alone (CTest: RESOURCE_LOCK).
set -euo pipefail
(($# == 1)) || { echo "usage: $0 PROGRAM" >&2; exit 2; }
program=$1
for tool in Xvfb openbox wmctrl xdotool; do
    command -v "$tool" >/dev/null || { echo "e2e_destroyed: skipped, $tool is not installed"; exit 77; }
done
LEG=e2e_destroyed
# shellcheck source=../../scripts/ci/common.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/ci/common.sh"
readonly title="Kestrane Database Retriever"

listening_on 8484 && fail "port 8484 is taken; stop what holds it first"
start_desktop

# Starts a copy; its pid goes to $copy and its window's id to $window once it shows its
# window and listens.
start_copy() {
    "$program" >"$work/$1.log" 2>&1 &
    copy=$!
    pids+=("$copy")
    window=
    ready() {
        kill -0 "$copy" 2>/dev/null || fail "$1 ended early: $(cat "$work/$1.log")"
        window=$(xdotool search --onlyvisible --pid "$copy" --name "^$title\$" 2>/dev/null | head -n1)
        [[ -n $window ]] && listening_on 8484
    }
    wait_until ready || fail "$1 did not show its window and listen on 8484"
}

start_copy first
xdotool windowclose "$window" # XDestroyWindow, from this second client
ended() { ! kill -0 "$copy" 2>/dev/null; }
wait_until ended || fail "the program still runs 20 s after another client destroyed its window"
status=0
wait "$copy" || status=$?
((status == 0)) || fail "the program ended with status $status after its window was destroyed, expected 0 (as on Exit)"
listening_on 8484 && fail "port 8484 still listens after the program ended"
say "ok - the window destroyed by another client ends the program with status 0 and frees port 8484"

# The guard went with it: the next copy opens its window (not the "already running" box).
start_copy second
say "ok - the next copy starts, shows its window and listens"
