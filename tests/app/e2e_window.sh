#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The built program's window under Xvfb with a window manager (openbox): it opens with its
# frame centred on the screen's available area, and Qt's own command-line options do not
# act on it (the program has no command line).
#
#   e2e_window.sh PROGRAM
#
# Exits 77 (skipped) when Xvfb, openbox, xwininfo or xprop is missing. The program tries to
# listen on its fixed port 8484; run alone (CTest: RESOURCE_LOCK).
set -euo pipefail

(($# == 1)) || { echo "usage: $0 PROGRAM" >&2; exit 2; }
program=$1
[[ -x $program ]] || { echo "e2e-window: not an executable: $program" >&2; exit 1; }
for tool in Xvfb openbox xwininfo xprop xdotool timeout; do
    command -v "$tool" >/dev/null || { echo "e2e-window: skipped, $tool is not installed"; exit 77; }
done

readonly title="Kestrane Database Retriever"
work=$(mktemp -d "${TMPDIR:-/tmp}/kestrane-e2e-window.XXXXXX")
pids=()
failed=1
cleanup() {
    local i
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        kill "${pids[i]}" 2>/dev/null || true
        wait "${pids[i]}" 2>/dev/null || true
    done
    if ((failed)); then echo "e2e-window: logs kept in $work" >&2; else rm -rf "$work"; fi
}
trap cleanup EXIT
fail() {
    echo "FAIL - $*" >&2
    local log
    for log in "$work"/*.log; do [[ -s $log ]] && { echo "--- $(basename "$log")" >&2; tail -n 20 "$log" >&2; }; done
    exit 1
}
pass() { echo "ok - $*"; }
wait_for() { # polls "$@" every 0.1 s for at most 15 s
    local i
    for ((i = 0; i < 150; i++)); do "$@" && return 0; sleep 0.1; done
    return 1
}

unset WAYLAND_DISPLAY XAUTHORITY QT_QPA_PLATFORMTHEME QT_STYLE_OVERRIDE DISPLAY
export QT_QPA_PLATFORM=xcb TMPDIR="$work/tmp" XDG_RUNTIME_DIR="$work/runtime"
mkdir -p "$TMPDIR" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
pids+=($!)
wait_for test -s "$work/display" || fail "Xvfb did not start"
export DISPLAY=":$(head -n1 "$work/display" | tr -dc 0-9)"

# A panel-like strut at the top would change the available area; openbox alone leaves the
# whole screen available, which _NET_WORKAREA states either way.
openbox --sm-disable >"$work/openbox.log" 2>&1 &
pids+=($!)
wm_ready() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }
wait_for wm_ready || fail "openbox did not start"
pass "Xvfb on $DISPLAY with openbox"

# The frame of window $1, "x y width height": its client area grown by the frame extents
# the window manager states.
frame_of() {
    local extents
    extents=$(xprop -id "$1" _NET_FRAME_EXTENTS | sed 's/.*= *//; s/,//g')
    xwininfo -id "$1" | awk -v extents="$extents" '
        /Absolute upper-left X:/ { x = $NF } /Absolute upper-left Y:/ { y = $NF }
        /^ *Width:/ { w = $NF } /^ *Height:/ { h = $NF }
        END { split(extents, e, " "); print x - e[1], y - e[3], w + e[1] + e[2], h + e[3] + e[4] }'
}
client_size_of() {
    xwininfo -id "$1" | awk '/^ *Width:/ { w = $NF } /^ *Height:/ { h = $NF } END { print w, h }'
}

# Starts the program with arguments "$@" and checks where and how large its window opens.
check_run() {
    local what=$1
    shift
    "$program" "$@" >"$work/program.log" 2>&1 &
    local pid=$!
    pids+=("$pid")
    local id=
    shown() { id=$(xdotool search --onlyvisible --name "^${title}\$" 2>/dev/null | head -n1); [[ -n $id ]]; }
    wait_for shown || fail "$what: no window titled \"$title\" showed"
    # The frame is known once openbox has framed the window.
    framed() { xprop -id "$id" _NET_FRAME_EXTENTS 2>/dev/null | grep -q '='; }
    wait_for framed || fail "$what: the window manager did not frame the window"
    # Where it is first seen framed is where it stays (a move within the first frame or so
    # is too quick to be seen here).
    local first
    first=$(frame_of "$id")
    sleep 0.3 # anything that would still move the window has happened by now

    read -r fx fy fw fh < <(frame_of "$id")
    [[ $first == "$fx $fy $fw $fh" ]] || fail "$what: the frame first showed at $first, then moved to $fx $fy $fw $fh"
    read -r cw ch < <(client_size_of "$id")
    read -r ax ay aw ah < <(xprop -root _NET_WORKAREA | sed 's/.*= *//; s/,//g' | awk '{ print $1, $2, $3, $4 }')
    ((cw == 335 && ch == 366)) || fail "$what: client area ${cw}x${ch}, expected 335x366 (5025 x 5490 twips at 96 dpi)"
    ((fw > cw && fh > ch)) || fail "$what: frame ${fw}x${fh} is no larger than the client area"
    # Twice the centres, so that half pixels stay whole numbers.
    local dx=$((2 * fx + fw - (2 * ax + aw))) dy=$((2 * fy + fh - (2 * ay + ah)))
    ((dx >= -2 && dx <= 2 && dy >= -2 && dy <= 2)) ||
        fail "$what: frame ${fw}x${fh} at $fx,$fy is not centred on the available area ${aw}x${ah} at $ax,$ay (off by $((dx / 2)).$((dx % 2 ? 5 : 0)), $((dy / 2)).$((dy % 2 ? 5 : 0)) px)"
    pass "$what: frame ${fw}x${fh} at $fx,$fy is centred on ${aw}x${ah} at $ax,$ay; client ${cw}x${ch}"
    kill "$pid"
    wait "$pid" 2>/dev/null || true
    gone() { ! xdotool search --onlyvisible --name "^${title}\$" >/dev/null 2>&1; }
    wait_for gone || fail "$what: the window stayed after the program ended"
}

check_run "no arguments"
check_run "Qt's own options are ignored" -qwindowgeometry 600x300+0+0 -style windows -platform offscreen -reverse -geometry 600x300
failed=0
