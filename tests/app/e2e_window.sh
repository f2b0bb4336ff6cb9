#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The built program's window under Xvfb with a window manager (openbox): it opens with its
# frame centred on the screen's available area, and Qt's own command-line options do not
# act on it (the program has no command line).
#
#   e2e_window.sh PROGRAM
#
# Exits 77 (skipped) when Xvfb, openbox, wmctrl, xwininfo, xprop, xdotool or ImageMagick is
# missing. The program tries to listen on its fixed port 8484; run alone (CTest:
# RESOURCE_LOCK).
set -euo pipefail

(($# == 1)) || { echo "usage: $0 PROGRAM" >&2; exit 2; }
program=$1
[[ -x $program ]] || { echo "e2e-window: not an executable: $program" >&2; exit 1; }
for tool in Xvfb openbox wmctrl xwininfo xprop xdotool import convert timeout; do
    command -v "$tool" >/dev/null || { echo "e2e-window: skipped, $tool is not installed"; exit 77; }
done

program=$(realpath "$program")
# shellcheck source=../../scripts/lib/all.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib/all.sh"
own_network "$@" # the fixed ports: a network of its own (scripts/lib/network.sh)
script_start e2e-window
wait_seconds=15

private_environment
start_desktop
say "Xvfb on $DISPLAY with openbox"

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
    start_logged program "$program" "$@"
    local pid=$last_pid id=
    shown() { id=$(titled_windows | head -n1); [[ -n $id ]]; }
    wait_until shown || fail "$what: no window titled \"$title\" showed"
    # The frame is known once openbox has framed the window.
    framed() { xprop -id "$id" _NET_FRAME_EXTENTS 2>/dev/null | grep -q '='; }
    wait_until framed || fail "$what: the window manager did not frame the window"
    # Where it is first seen framed is where it stays (a move within the first frame or so
    # is too quick to be seen here: that the window has been asked to be centred by its
    # first paint is tests/platform/toolkit/tst_windowplacement's check).
    local first
    first=$(frame_of "$id")
    # The program moves its window only on the window manager's answer about the frame and
    # on its first paint; "where it stays" is looked at once both have been acted on, to the
    # end. A key sent now comes to the program after the frame's answer: Space on Retrieve
    # List, which on no site soon shows why in the Country list. Once it shows, the program
    # has painted and has sent any move of its own to openbox; openbox, asked to keep the
    # window above others (which moves nothing), answers after it has made that move.
    xdotool windowfocus --sync "$id"
    xdotool key --delay 50 space
    wait_for_lines "$id" countries some "$what: Space on Retrieve List, with no site"
    wmctrl -i -r "$id" -b add,above
    above() { xprop -id "$id" _NET_WM_STATE 2>/dev/null | grep -q _NET_WM_STATE_ABOVE; }
    wait_until above || fail "$what: openbox did not keep the window above others when asked"

    read -r fx fy fw fh < <(frame_of "$id")
    [[ $first == "$fx $fy $fw $fh" ]] || fail "$what: the frame first showed at $first, then moved to $fx $fy $fw $fh"
    read -r cw ch < <(client_size_of "$id")
    read -r ax ay aw ah < <(xprop -root _NET_WORKAREA | sed 's/.*= *//; s/,//g' | awk '{ print $1, $2, $3, $4 }')
    ((cw == client_width && ch == client_height)) ||
        fail "$what: client area ${cw}x${ch}, expected ${client_width}x${client_height} (5025 x 5490 twips at 96 dpi)"
    ((fw > cw && fh > ch)) || fail "$what: frame ${fw}x${fh} is no larger than the client area"
    # Twice the centres, so that half pixels stay whole numbers.
    local dx=$((2 * fx + fw - (2 * ax + aw))) dy=$((2 * fy + fh - (2 * ay + ah)))
    ((dx >= -2 && dx <= 2 && dy >= -2 && dy <= 2)) ||
        fail "$what: frame ${fw}x${fh} at $fx,$fy is not centred on the available area ${aw}x${ah} at $ax,$ay (off by $((dx / 2)).$((dx % 2 ? 5 : 0)), $((dy / 2)).$((dy % 2 ? 5 : 0)) px)"
    say "$what: frame ${fw}x${fh} at $fx,$fy is centred on ${aw}x${ah} at $ax,$ay; client ${cw}x${ch}"
    stop "$pid"
    gone() { [[ -z $(titled_windows) ]]; }
    wait_until gone || fail "$what: the window stayed after the program ended"
}

check_run "no arguments"
check_run "Qt's own options are ignored" -qwindowgeometry 600x300+0+0 -style windows -platform offscreen -reverse -geometry 600x300
