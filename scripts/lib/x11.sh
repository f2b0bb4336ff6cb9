# SPDX-License-Identifier: GPL-3.0-or-later
# An X display of the run's own and the program's windows on it. Sourcing this defines
# these and does nothing else:
#   start_xvfb, start_desktop    an X display of the run's own; with openbox, on Qt's xcb
#   start_window_manager         openbox on DISPLAY (what start_desktop adds to start_xvfb)
#   titled_windows, window_of PID   the visible windows titled like the program
#   already_running_box PID FIRST   the "already running" box of copy PID, not the window
#                                FIRST of the copy already running; dismiss_box PID BOX

# Xvfb on a free display, which it names once it takes connections; exports DISPLAY. It
# does not reset when its last client goes: a program started just after another was
# killed was seen to find no display. An Xvfb that ends before it names its display is
# started again, at most xvfb_starts times in all (default 3), each time saying so with
# its log (kept as work/xvfb-N.log): under full load one was seen to end so, failing to
# compile its keymap ("XKB: Failed to compile keymap", "Failed to activate virtual core
# keyboard"). Only the display's start is tried again, never what runs on it.
start_xvfb() {
    unset DISPLAY WAYLAND_DISPLAY XAUTHORITY
    local starts=${xvfb_starts:-3} try status
    for ((try = 1; ; try++)); do
        Xvfb -displayfd 4 -screen 0 1024x768x24 -nolisten tcp -noreset 4>"$work/display" >"$work/xvfb.log" 2>&1 &
        xvfb_pid=$!
        pids+=("$xvfb_pid")
        xvfb_ended=false
        xvfb_displayed() {
            [[ -s $work/display ]] && return 0
            alive "$xvfb_pid" && return 1
            xvfb_ended=true # it may have named its display as it ended
        }
        wait_until xvfb_displayed || fail "Xvfb did not start"
        [[ $xvfb_ended == true && ! -s $work/display ]] || break
        status=0
        wait "$xvfb_pid" || status=$?
        unset 'pids[-1]'
        mv "$work/xvfb.log" "$work/xvfb-$try.log"
        ((try < starts)) || fail "Xvfb ended while it started, $starts times in a row (status $status)"
        say "Xvfb ended while it started (status $status, start $try of at most $starts); starting it again. It said:"
        sed 's/^/    /' "$work/xvfb-$try.log" | tail -n 5
    done
    export DISPLAY=":$(tr -dc 0-9 <"$work/display")"
}

# The openbox window manager on DISPLAY, once it answers as one. Wine needs one as much as
# a framed window does: Wine's X11 driver, hiding a window it has shown, first waits for
# the window manager to have taken the window (its WM_STATE property), and with none there
# it gives up only after 2 s, for every window hidden (Wine 8's wait_for_withdrawn_state,
# "wait timed out" on WINEDEBUG=fixme+event).
start_window_manager() {
    start_logged openbox openbox --sm-disable
    wait_until timeout 5 wmctrl -m >/dev/null 2>&1 || fail "the window manager did not start"
}

# A desktop of the run's own: Xvfb with the openbox window manager (so that a window is
# framed, and can be closed as a user closes it), a private runtime folder, Qt on X11.
start_desktop() {
    export XDG_RUNTIME_DIR="$work/runtime" QT_QPA_PLATFORM=xcb
    mkdir -p -m 700 "$XDG_RUNTIME_DIR"
    start_xvfb
    start_window_manager
}

titled_windows() {
    xdotool search --onlyvisible --name "^${title}\$" 2>/dev/null | sort -n || true
}

window_of() {
    local id
    for id in $(titled_windows); do
        if [[ $(xdotool getwindowpid "$id" 2>/dev/null) == "$1" ]]; then
            echo "$id"
            return 0
        fi
    done
    return 1
}

already_running_box() {
    local pid=$1 first=$2 box
    box_shown() { alive "$pid" || fail "the second copy ended without showing its box"; window_of "$pid" >/dev/null; }
    wait_until box_shown || fail "the second copy showed no window titled \"$title\""
    box=$(window_of "$pid")
    [[ $box != "$first" ]] || fail "the second copy's box is the first copy's window"
    echo "$box"
}

# Return on the box, as a user dismisses it: copy $1 then ends, with status 0.
dismiss_box() {
    xdotool windowfocus --sync "$2"
    xdotool key --delay 50 Return
    wait_for_end "$1" "Return did not dismiss the second copy's box (it still runs)"
    ((end_status == 0)) || fail "the second copy ended with status $end_status, expected 0"
}
