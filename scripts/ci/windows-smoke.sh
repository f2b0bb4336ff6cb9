#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Smoke test of the Windows zip under Wine: unpacks it into an empty folder and runs the
# program from there on its own Xvfb (with openbox), with nothing else on Wine's path.
#
#   windows-smoke.sh ZIP
#
# Needs WINEPREFIX (a prefix of the run's own), Xvfb, xdotool, unzip. Uses the fixed port
# 8484, so run it where nothing else does (scripts/ci/windows.sh gives it a network
# namespace of its own when it can). Checks, in order: the program listens on 8484; a
# client gets exactly "<!>" and a NUL; a second start shows "Program already running.",
# ends when the box is dismissed, and leaves the first copy serving; the first copy ends
# when its window is closed.
set -euo pipefail

if (($# != 1)); then
    echo "usage: $0 ZIP" >&2
    exit 2
fi
zip=$(realpath "$1")
: "${WINEPREFIX:?set WINEPREFIX to a Wine prefix of this run}"
export WINEPREFIX WINEDEBUG=-all

# shellcheck source=../lib/all.sh
source "$(dirname "$0")/../lib/all.sh"
script_start "windows smoke"
require_tools "$wine" Xvfb openbox wmctrl xdotool unzip
wait_seconds=30 # the first start of a fresh Wine prefix takes a few seconds
port=$serve_port

if listening_on "$port"; then
    fail "port $port is in use; stop what holds it first"
fi

# The message before any selection: "<!>" and its closing NUL.
expect_empty_selection() {
    served_text "$port"
    [[ $served == '<!>' ]] || fail "$1: got [$served] before the NUL, expected [<!>]"
}

# --- the folder: the zip alone, on an empty Wine path -------------------------------------
mkdir "$work/unpacked"
unzip -q "$zip" -d "$work/unpacked"
folder=$(find "$work/unpacked" -mindepth 1 -maxdepth 1 -type d)
[[ $(wc -l <<<"$folder") == 1 && -f $folder/kestrane-retriever.exe ]] \
    || fail "the zip does not hold one folder with kestrane-retriever.exe"
say "the zip unpacks to $(basename "$folder")/"

unset WINEPATH $(compgen -e | grep -E '^(WINE)?QT_' || true)
wine_private_environment
start_xvfb
start_window_manager

start_copy() {
    start_logged "$1" env -C "$folder" "$wine" ./kestrane-retriever.exe
    copy_pid=$last_pid
}

start_copy first
first_pid=$copy_pid
ready() { alive "$first_pid" || fail "the program ended early"; listening_on "$port" && window_of "$first_pid" >/dev/null; }
wait_until ready || fail "the program did not show its window and listen on $port"
first_window=$(window_of "$first_pid")
say "the program shows its window and listens on $port"

expect_empty_selection "the first client"
say "a client gets exactly <!> and NUL"

start_copy second
second_pid=$copy_pid
box=$(already_running_box "$second_pid" "$first_window")
if command -v import >/dev/null && [[ -n ${KESTRANE_SMOKE_SHOTS:-} ]]; then
    import -window root "$KESTRANE_SMOKE_SHOTS/windows-already-running.png" 2>/dev/null || true
fi
say "a second start shows its own box titled \"$title\""
dismiss_box "$second_pid" "$box"
alive "$first_pid" || fail "the first copy ended along with the second"
expect_empty_selection "the first copy, after the second ended"
say "Return dismisses the box, the second copy ends with status 0, the first still serves"

# Closing the window: Alt+F4 (here the window manager's, which asks Wine to close the
# window) sends the window WM_CLOSE, as the title bar's close button does.
xdotool windowfocus --sync "$first_window"
xdotool key --delay 50 alt+F4
wait_until has_ended "$first_pid" || fail "Alt+F4 (WM_CLOSE) did not end the program"
status=0
wait "$first_pid" || status=$?
((status == 0)) || fail "the program ended with status $status on its window's close, expected 0"
gone() { ! listening_on "$port"; }
wait_until gone || fail "port $port still listens after the program ended"
say "closing the window ends the program (status 0) and frees port $port"

