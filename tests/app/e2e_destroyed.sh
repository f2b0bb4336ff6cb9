#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The built program's window destroyed by another X client, as "xdotool windowclose" or a
# desktop's clean-up does it: the program ends as on "Exit" (status 0), so port 8484 and
# the single-copy guard are free at once and the next copy starts and serves its message.
#
#   e2e_destroyed.sh PROGRAM
#
# Runs on a desktop of its own (Xvfb and openbox, scripts/lib/x11.sh); exits 77 (skipped)
# when one of its tools is missing. Uses the fixed port 8484: run alone (CTest: RESOURCE_LOCK).
set -euo pipefail
(($# == 1)) || { echo "usage: $0 PROGRAM" >&2; exit 2; }
program=$(realpath "$1")
for tool in Xvfb openbox wmctrl xdotool; do
    command -v "$tool" >/dev/null || { echo "e2e_destroyed: skipped, $tool is not installed"; exit 77; }
done
# shellcheck source=../../scripts/lib/all.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib/all.sh"
own_network "$@" # the fixed ports: a network of its own (scripts/lib/network.sh)
script_start e2e_destroyed

listening_on "$serve_port" && fail "port $serve_port is taken; stop what holds it first"
private_environment
start_desktop

# Starts a copy, named $1 in what is said of it; its pid goes to $copy and its window's id
# to $window once it shows its window and listens.
start_copy() {
    local name=$1
    start_logged "$name" "$program"
    copy=$last_pid
    window=
    ready() {
        alive "$copy" || fail "the $name copy ended early"
        window=$(window_of "$copy")
        [[ -n $window ]] && listening_on "$serve_port"
    }
    wait_until ready || fail "the $name copy did not show its window and listen on $serve_port"
}

start_copy first
xdotool windowclose "$window" # XDestroyWindow, from this second client
wait_until has_ended "$copy" || fail "the program still runs 20 s after another client destroyed its window"
status=0
wait "$copy" || status=$?
((status == 0)) || fail "the program ended with status $status after its window was destroyed, expected 0 (as on Exit)"
listening_on "$serve_port" && fail "port $serve_port still listens after the program ended"
say "the window destroyed by another client ends the program with status 0 and frees port $serve_port"

# The guard went with it: the next copy opens its window (not the "already running" box)
# and serves: a client gets its message, <!> (nothing is selected) and the closing NUL.
start_copy second
served_text "$serve_port"
[[ $served == '<!>' ]] || fail "the second copy sent [$served] before the NUL, expected <!>"
say "the next copy starts, shows its window and serves <!> and NUL"
