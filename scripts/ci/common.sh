# SPDX-License-Identifier: GPL-3.0-or-later
# What every script that starts programs shares: the CI legs, the end-to-end tests and the
# demo. Sourced, with LEG set to the name its messages start with. Gives root (and goes
# there), build (build/, the default preset's folder), the program's fixed ports and title,
# work (a folder of the run's own: removed at the end, kept and named when the run fails
# and left something there),
# pids (stopped at the end, the last started first), and these helpers:
#   say, fail                    a line of the run; fail ends it, showing the logs in work/
#   at_end COMMAND...            run COMMAND at the end, before the processes are stopped
#   wait_until COMMAND...        tries COMMAND every 0.1 s until it succeeds, for at most
#                                wait_seconds (default 20) of the clock; false after that
#   start_logged NAME COMMAND... COMMAND in the background, its output in work/NAME.log,
#                                its pid in last_pid and in pids
#   alive PID, has_ended PID, stop PID   whether a process runs or has ended; TERM, then KILL
#                                after 5 s
#   require_tools TOOL...        fails unless every TOOL is installed
#   wait_for_end PID MESSAGE     waits for a child to end (its status in end_status), or
#                                fails with MESSAGE
#   listening_on PORT            whether something listens on local TCP port PORT
#   private_environment          no proxies, no desktop of the caller's, TMPDIR and
#                                XDG_RUNTIME_DIR (mode 0700, the single-copy lock's) in work/
#   start_xvfb, start_desktop    an X display of the run's own; with openbox, on Qt's xcb
#   start_window_manager         openbox on DISPLAY (what start_desktop adds to start_xvfb)
#   titled_windows, window_of PID   the visible windows titled like the program
#   already_running_box PID FIRST   the "already running" box of copy PID, not the window
#                                FIRST of the copy already running; dismiss_box PID BOX
#   hex FILE                     a file's bytes as hexadecimal
#   served_text PORT             the selection server's message on PORT, before its NUL
#   shows_lines, wait_for_lines  how many lines a list or the Name field of the window shows
#                                (its pixels); control_area, client_origin say where
#   catalogue_countries, catalogue_codes, catalogue_leagues CODE
#                                what the demo site lists
#   wine, wineserver             Wine's programs; stop_wineserver ends the prefix's server
#   wine_fonts                   Wine's own fonts in the Wine prefix (after wineboot)
#   boot_wine_prefix             a wineserver that stays up, the prefix made by wineboot,
#                                and Wine's fonts in it
#   wine_trust_test_ca           the test CA (tests/support/tls) trusted in the Wine prefix's
#                                store, as a user trusts an authority; taken out at the end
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

has_ended() { ! alive "$1"; }

# Fails unless every TOOL is on PATH (or is a path to a program).
require_tools() {
    local tool
    for tool in "$@"; do
        command -v "$tool" >/dev/null || fail "$tool is missing (scripts/install-deps.sh installs it)"
    done
}

stop() {
    local pid=$1
    if alive "$pid"; then
        kill -TERM "$pid" 2>/dev/null || true
        wait_seconds=5 wait_until has_ended "$pid" || kill -KILL "$pid" 2>/dev/null || true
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

# The bound is the clock's, whatever each try costs: a slow try means fewer tries, not a
# longer wait.
wait_until() {
    local deadline=$((SECONDS + ${wait_seconds:-20}))
    until "$@"; do
        ((SECONDS < deadline)) || return 1
        sleep 0.1
    done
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

# Waits for process $1, a child of this script, to end, and puts its exit status in
# end_status; fails with $2 when it still runs after wait_seconds.
wait_for_end() {
    wait_until has_ended "$1" || fail "$2"
    end_status=0
    wait "$1" || end_status=$?
}

# Return on the box, as a user dismisses it: copy $1 then ends, with status 0.
dismiss_box() {
    xdotool windowfocus --sync "$2"
    xdotool key --delay 50 Return
    wait_for_end "$1" "Return did not dismiss the second copy's box (it still runs)"
    ((end_status == 0)) || fail "the second copy ended with status $end_status, expected 0"
}

hex() {
    od -An -tx1 -v "$1" | tr -s ' \n' ' '
}

# What the selection server sends a new client on local port $1: the text before the
# message's closing NUL. False when nothing listens, or no NUL came within 10 s (the server
# sends its message at once, then holds the connection until the client closes it).
served_text() {
    local sock text status=0
    { exec {sock}<>"/dev/tcp/127.0.0.1/$1"; } 2>/dev/null || return 1
    LC_ALL=C IFS= read -r -d '' -t 10 -u "$sock" text || status=$?
    exec {sock}<&-
    ((status == 0)) && printf '%s' "$text"
}

# --- what the program's window shows -----------------------------------------------------------
# A script that drives the window by keyboard waits for what the window shows before its
# next keys: the program has nothing else to watch from outside (the selection server
# tells only the selection, and a read of it changes the Info caption).
#
# The client area's size, and the inside of the lists and of the Name field in it, 3
# pixels in from each border (WIDTHxHEIGHT+X+Y), in pixels at 96 dpi: the twips of
# Form1::BuildControls (src/app/form1.cpp) over 15.
client_width=335 client_height=366
declare -A control_area=([countries]=107x167+19+27 [leagues]=163x167+155+27 [name]=299x13+19+243)
# Where the client area starts in the X window the pictures are taken of: 0,0 for the
# program's own window on X11. "framed" for a window Wine draws, frame and all, on the even
# background of a Wine desktop: then it is found in each picture, from the frame's box
# (its left, right and bottom borders are as wide as each other).
client_origin=0,0

# The client area's top left corner in picture $1, as X,Y.
client_corner() {
    if [[ $client_origin != framed ]]; then
        echo "$client_origin"
        return
    fi
    local box w h x y border
    box=$(convert "$1" -format '%@' info: 2>/dev/null) || return 1
    IFS='x+' read -r w h x y <<<"$box"
    ((w > client_width && h > client_height)) || return 1
    border=$(((w - client_width) / 2))
    echo "$((x + border)),$((y + h - client_height - border))"
}

# The number of text lines area $2 of the picture $1 shows: runs of pixel rows that hold
# a dark pixel, apart from each other by the blank rows between items. A run of fewer
# than 4 rows is an accent over a capital (Ö, Í), not a line.
lines_in_picture() {
    local area=${control_area[$2]:?no area named $2} size width x y corner
    size=${area%%+*} width=${area%%x*}
    IFS=+ read -r _ x y <<<"$area"
    corner=$(client_corner "$1") || return 1
    x=$((x + ${corner%,*})) y=$((y + ${corner#*,}))
    convert "$1" -crop "$size+$x+$y" +repage -colorspace gray -depth 8 gray:- | od -An -tu1 -v -w"$width" |
        awk '{ inked = 0; for (i = 1; i <= NF; i++) if ($i < 160) { inked = 1; break } }
             inked { run++; next } { if (run >= 4) n++; run = 0 } END { if (run >= 4) n++; print n + 0 }'
}

# Whether area $2 of window $1 shows $3 lines now ("some": one or more); what it shows
# goes to shown_lines, in words. The whole window is taken in one picture, so that what
# it shows was there at one moment; the picture stays in work/window.png.
shows_lines() {
    local n
    shown_lines="no picture of window $1"
    import -window "$1" "$work/window.png" 2>/dev/null || return 1
    shown_lines="no framed window in the picture"
    n=$(lines_in_picture "$work/window.png" "$2") || return 1
    shown_lines="$n lines"
    if [[ $3 == some ]]; then ((n > 0)); else ((n == $3)); fi
}

# Waits until area $2 of window $1 shows $3 lines, or fails saying what it showed: $4 is
# what the wait is for, in words.
wait_for_lines() {
    wait_until shows_lines "$1" "$2" "$3" || fail "$4: the $2 area of the window shows $shown_lines, expected $3 lines"
}

# The demo site's catalogue (demo-site/data/catalogue.txt, what the site serves by
# default): how many countries its two country pages list, their codes in the order
# listed, one a line, and how many leagues the country with code $1 has.
demo_catalogue=$root/demo-site/data/catalogue.txt
catalogue_countries() { grep -Ec '^[a-z0-9]+ ' "$demo_catalogue"; }
catalogue_codes() { grep -Eo '^[a-z0-9]+ ' "$demo_catalogue" | tr -d ' '; }
catalogue_leagues() {
    awk -v code="$1" '/^[a-z0-9]+ / { here = $1 == code; next } here && /^ +[^ ]/ { n++ } END { print n + 0 }' "$demo_catalogue"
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

# The test CA trusted as a Windows user trusts an authority of their own: in the Root
# certificate store of the current user, in the Wine prefix (WINEPREFIX, booted). The store
# keeps a certificate in the registry under its SHA-1 thumbprint, in a value "Blob": a list
# of properties (id, 1, length, bytes; little-endian), where property 32 (CERT_CERT_PROP_ID)
# is the certificate itself. That is the entry that importing it into "Trusted Root
# Certification Authorities" for the current user makes on Windows, and what Wine's crypt32
# reads; Wine's certutil does nothing, so Wine's reg.exe writes it here. Sets
# test_ca_thumbprint; the entry is taken out again at the end.
wine_trust_test_ca() {
    local certificate
    openssl x509 -in "$root/tests/support/tls/ca.pem" -outform DER -out "$work/ca.der"
    test_ca_thumbprint=$(sha1sum "$work/ca.der" | cut -d' ' -f1 | tr a-f A-F)
    le32() { printf '%02x,%02x,%02x,%02x' $(($1 & 255)) $(($1 >> 8 & 255)) $(($1 >> 16 & 255)) $(($1 >> 24 & 255)); }
    certificate=$(od -An -tx1 -v "$work/ca.der" | tr -s ' \n' ',' | sed 's/^,//; s/,$//')
    test_ca_key="HKEY_CURRENT_USER\\Software\\Microsoft\\SystemCertificates\\Root\\Certificates\\$test_ca_thumbprint"
    printf 'Windows Registry Editor Version 5.00\r\n\r\n[%s]\r\n"Blob"=hex:%s,%s,%s,%s\r\n' "$test_ca_key" \
        "$(le32 32)" "$(le32 1)" "$(le32 "$(stat -c %s "$work/ca.der")")" "$certificate" >"$work/ca.reg"
    "$wine" reg import "Z:$work/ca.reg" >"$work/reg.log" 2>&1 || { cat "$work/reg.log"; fail "reg import of the test CA failed"; }
    remove_test_ca() { "$wine" reg delete "$test_ca_key" /f >/dev/null 2>&1 || true; }
    at_end remove_test_ca
}
