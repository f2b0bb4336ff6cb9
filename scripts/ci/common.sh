# SPDX-License-Identifier: GPL-3.0-or-later
# What every script that starts programs shares: the CI legs, the end-to-end tests and the
# demo. Sourced, with LEG set to the name its messages start with. Gives root (and goes
# there), build (build/, the default preset's folder), the program's fixed ports and title,
# work (a folder of the run's own: removed at the end, kept and named when the run fails
# and left something there),
# pids (stopped at the end, the last started first), and these helpers:
#   say, fail                    a line of the run; fail ends it, showing the logs in work/
#   at_end COMMAND...            run COMMAND at the end, before the processes are stopped
#   wait_until COMMAND...        tries COMMAND every 0.1 s, for wait_seconds (default 20)
#   start_logged NAME COMMAND... COMMAND in the background, its output in work/NAME.log,
#                                its pid in last_pid and in pids
#   alive PID, stop PID          whether a process runs; TERM, then KILL after 5 s
#   listening_on PORT            whether something listens on local TCP port PORT
#   private_environment          no proxies, no desktop of the caller's, TMPDIR and
#                                XDG_RUNTIME_DIR (mode 0700, the single-copy lock's) in work/
#   start_xvfb, start_desktop    an X display of the run's own; with openbox, on Qt's xcb
#   titled_windows, window_of PID   the visible windows titled like the program
#   already_running_box PID FIRST   the "already running" box of copy PID, not the window
#                                FIRST of the copy already running; dismiss_box PID BOX
#   hex FILE                     a file's bytes as hexadecimal
#   wine, wineserver             Wine's programs; stop_wineserver ends the prefix's server
#   wine_fonts                   Wine's own fonts in the Wine prefix (after wineboot)
#   boot_wine_prefix             a wineserver that stays up, the prefix made by wineboot,
#                                and Wine's fonts in it
# The two reproducibility checks source scripts/ci/reproducible-common.sh after this: the
# second build's copy of the tree, its variations and the comparison of the artefacts.

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "$root"
build="$root/build"
# The demo site's port and the selection server's, as the program is built by default, and
# the title of the program's window and boxes.
site_port=8480 serve_port=8484
title="Kestrane Database Retriever"
work=$(mktemp -d "${TMPDIR:-/tmp}/kestrane-$LEG.XXXXXX")
pids=()
end_commands=()

say() { echo "$LEG: $*"; }

fail() {
    echo "$LEG: FAILED: $*" >&2
    if [[ -n ${DISPLAY:-} ]] && command -v import >/dev/null; then
        import -window root "$work/failure.png" 2>/dev/null && echo "$LEG: the screen at the failure: $work/failure.png" >&2
    fi
    local log
    for log in "$work"/*.log; do
        [[ -s $log ]] || continue
        echo "--- $(basename "$log")" >&2
        tail -n 20 "$log" >&2
    done
    exit 1
}

at_end() {
    local command
    printf -v command '%q ' "$@"
    end_commands+=("$command")
}

alive() {
    local state
    state=$(sed 's/^.*) //' "/proc/$1/stat" 2>/dev/null | cut -d' ' -f1) || return 1
    [[ -n $state && $state != Z ]]
}

stop() {
    local pid=$1 i
    if alive "$pid"; then
        kill -TERM "$pid" 2>/dev/null || true
        for ((i = 0; i < 50; i++)); do
            alive "$pid" || break
            sleep 0.1
        done
        alive "$pid" && kill -KILL "$pid" 2>/dev/null
    fi
    wait "$pid" 2>/dev/null || true
}

cleanup() {
    local status=$? i
    for ((i = 0; i < ${#end_commands[@]}; i++)); do eval "${end_commands[i]}" || true; done
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do stop "${pids[i]}"; done
    if ((status != 0)) && [[ -n $(ls -A "$work") ]]; then
        echo "$LEG: logs kept in $work" >&2
    else
        rm -rf "$work"
    fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

wait_until() {
    local i
    for ((i = 0; i < ${wait_seconds:-20} * 10; i++)); do
        "$@" && return 0
        sleep 0.1
    done
    return 1
}

start_logged() {
    local name=$1
    shift
    "$@" >"$work/$name.log" 2>&1 &
    last_pid=$!
    pids+=("$last_pid")
}

listening_on() {
    local hex
    printf -v hex '%04X' "$1"
    awk -v port="$hex" 'FNR > 1 && $4 == "0A" && toupper(substr($2, length($2) - 3)) == port { found = 1 }
                        END { exit !found }' /proc/net/tcp /proc/net/tcp6 2>/dev/null
}

private_environment() {
    unset http_proxy https_proxy ftp_proxy all_proxy no_proxy \
          HTTP_PROXY HTTPS_PROXY FTP_PROXY ALL_PROXY NO_PROXY \
          WAYLAND_DISPLAY XAUTHORITY QT_QPA_PLATFORMTHEME QT_STYLE_OVERRIDE
    export TMPDIR="$work/tmp" XDG_RUNTIME_DIR="$work/runtime"
    mkdir -p "$TMPDIR"
    mkdir -p -m 700 "$XDG_RUNTIME_DIR"
}

# Xvfb on a free display, which it names once it takes connections; exports DISPLAY. It
# does not reset when its last client goes: a program started just after another was
# killed was seen to find no display.
start_xvfb() {
    unset DISPLAY WAYLAND_DISPLAY XAUTHORITY
    Xvfb -displayfd 4 -screen 0 1024x768x24 -nolisten tcp -noreset 4>"$work/display" >"$work/xvfb.log" 2>&1 &
    xvfb_pid=$!
    pids+=("$xvfb_pid")
    xvfb_displayed() { [[ -s $work/display ]] || { alive "$xvfb_pid" || fail "Xvfb ended"; false; }; }
    wait_until xvfb_displayed || fail "Xvfb did not start"
    export DISPLAY=":$(tr -dc 0-9 <"$work/display")"
}

# A desktop of the run's own: Xvfb with the openbox window manager (so that a window is
# framed, and can be closed as a user closes it), a private runtime folder, Qt on X11.
start_desktop() {
    export XDG_RUNTIME_DIR="$work/runtime" QT_QPA_PLATFORM=xcb
    mkdir -p -m 700 "$XDG_RUNTIME_DIR"
    start_xvfb
    start_logged openbox openbox --sm-disable
    wait_until timeout 5 wmctrl -m >/dev/null 2>&1 || fail "the window manager did not start"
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
    local pid=$1 status=0
    xdotool windowfocus --sync "$2"
    xdotool key --delay 50 Return
    box_gone() { ! alive "$pid"; }
    wait_until box_gone || fail "Return did not dismiss the second copy's box (it still runs)"
    wait "$pid" || status=$?
    ((status == 0)) || fail "the second copy ended with status $status, expected 0"
}

hex() {
    od -An -tx1 -v "$1" | tr -s ' \n' ' '
}

# Wine's programs, for the Windows build's scripts (Debian keeps them off PATH).
wine=${KESTRANE_WINE:-$(command -v wine64 || echo /usr/lib/wine/wine64)}
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver64)
stop_wineserver() { "$wineserver" -k 2>/dev/null || true; }

# Wine's own fonts (Debian's fonts-wine) in the Wine prefix's C:\windows\Fonts, where
# Windows keeps its fonts: Tahoma, which the interface font "MS Shell Dlg" maps to, and
# Marlett, which draws the title bar's buttons. Debian 12's Wine 8 looks for them in
# /usr/share/fonts instead of /usr/share/wine/fonts and so, without this, draws the window
# in a serif stand-in, wider than Tahoma. Run it after wineboot, with WINEPREFIX set.
wine_fonts() {
    local fonts=/usr/share/wine/fonts
    [[ -f $fonts/tahoma.ttf ]] || fail "no Tahoma in $fonts (apt-get install fonts-wine)"
    cp "$fonts"/*.ttf "${WINEPREFIX:?}/drive_c/windows/Fonts/"
}

# Makes the prefix WINEPREFIX names ready. The wineserver stays up (-p), so the services
# wineboot starts stay too; otherwise the first program run starts them again, they inherit
# its output, and whoever waits for that output waits for them to go. On a loaded machine
# wineboot -i has been seen to fail once and pass when run again, so it gets one more try
# with a fresh wineserver; its output is kept in work/ for fail to show.
boot_wine_prefix() {
    "$wineserver" -p
    if ! "$wine" wineboot -i >"$work/wineboot.log" 2>&1; then
        say "wineboot -i failed; once more with a fresh wineserver"
        stop_wineserver
        "$wineserver" -w 2>/dev/null || true
        "$wineserver" -p
        "$wine" wineboot -i >>"$work/wineboot.log" 2>&1 || fail "wineboot -i failed twice"
    fi
    wine_fonts
}
