#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Smoke test of the Windows zip under Wine: unpacks it into an empty folder and runs the
# program from there on its own Xvfb, with nothing else on Wine's path.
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
wine=${KESTRANE_WINE:-$(command -v wine64 || echo /usr/lib/wine/wine64)}
for tool in "$wine" Xvfb xdotool unzip od cmp; do
    command -v "$tool" >/dev/null || { echo "windows smoke: $tool is not installed" >&2; exit 1; }
done

readonly title="Kestrane Database Retriever" port=8484
printf -v port_hex '%04X' "$port"

listening() {
    awk -v port="$port_hex" 'FNR > 1 && $4 == "0A" && toupper(substr($2, length($2) - 3)) == port { found = 1 }
                             END { exit !found }' /proc/net/tcp /proc/net/tcp6 2>/dev/null
}
if listening; then
    echo "windows smoke: port $port is in use; stop what holds it first" >&2
    exit 1
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/kestrane-winsmoke.XXXXXX")
started=()
xvfb_pid=
failed=1

alive() {
    local state
    [[ -r /proc/$1/stat ]] || return 1
    state=$(sed 's/^.*) //' "/proc/$1/stat" 2>/dev/null | cut -d' ' -f1) || return 1
    [[ -n $state && $state != Z ]]
}
stop() {
    local pid=$1 i
    alive "$pid" || { wait "$pid" 2>/dev/null || true; return 0; }
    kill -TERM "$pid" 2>/dev/null || true
    for ((i = 0; i < 50; i++)); do alive "$pid" || break; sleep 0.1; done
    alive "$pid" && kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
}
cleanup() {
    local pid
    for pid in "${started[@]}"; do
        [[ $pid == "$xvfb_pid" ]] || stop "$pid"
    done
    [[ -z $xvfb_pid ]] || stop "$xvfb_pid"
    if ((failed)); then
        echo "windows smoke: logs kept in $work" >&2
    else
        rm -rf "$work"
    fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

fail() {
    echo "FAIL - windows smoke: $*" >&2
    if [[ -n ${DISPLAY:-} ]] && command -v import >/dev/null; then
        import -window root "$work/failure.png" 2>/dev/null && echo "windows smoke: screen at failure: $work/failure.png" >&2
    fi
    local log
    for log in "$work"/*.log; do
        [[ -s $log ]] || continue
        echo "--- $(basename "$log")" >&2
        tail -n 20 "$log" >&2
    done
    exit 1
}
pass() { echo "ok - windows smoke: $*"; }

wait_seconds=30  # the first start of a fresh Wine prefix takes a few seconds
wait_for() {
    local i
    for ((i = 0; i < wait_seconds * 10; i++)); do
        "$@" && return 0
        sleep 0.1
    done
    return 1
}

# Reads what the server sends on one connection: it sends its message and keeps the
# connection until the client closes it, so whatever came within 2 s is the message.
read_selection() {
    local out=$1
    exec {sock}<>"/dev/tcp/127.0.0.1/$port" || return 1
    timeout 2 cat <&"$sock" >"$out" || true
    exec {sock}<&-
}
hex() { od -An -tx1 -v "$1" | tr -s ' \n' ' '; }
expect_empty_selection() {
    read_selection "$work/got.bin" || fail "$1: could not connect to 127.0.0.1:$port"
    cmp -s "$work/got.bin" "$work/empty.bin" || fail "$1: got [$(hex "$work/got.bin")], expected [$(hex "$work/empty.bin")]"
}

titled_windows() { xdotool search --onlyvisible --name "^${title}\$" 2>/dev/null | sort -n || true; }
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

# --- the folder: the zip alone, on an empty Wine path -------------------------------------
mkdir "$work/unpacked"
unzip -q "$zip" -d "$work/unpacked"
folder=$(find "$work/unpacked" -mindepth 1 -maxdepth 1 -type d)
[[ $(wc -l <<<"$folder") == 1 && -f $folder/kestrane-retriever.exe ]] \
    || fail "the zip does not hold one folder with kestrane-retriever.exe"
pass "the zip unpacks to $(basename "$folder")/"

unset WINEPATH DISPLAY WAYLAND_DISPLAY XAUTHORITY $(compgen -e | grep -E '^(WINE)?QT_' || true)
unset http_proxy https_proxy ftp_proxy all_proxy no_proxy HTTP_PROXY HTTPS_PROXY FTP_PROXY ALL_PROXY NO_PROXY

Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
started+=("$xvfb_pid")
display_written() { [[ -s $work/display ]] || { alive "$xvfb_pid" || fail "Xvfb ended"; false; }; }
wait_for display_written || fail "Xvfb did not start"
export DISPLAY=":$(head -n1 "$work/display" | tr -dc 0-9)"

start_copy() {
    (cd "$folder" && exec "$wine" ./kestrane-retriever.exe) >"$work/$1.log" 2>&1 &
    copy_pid=$!
    started+=("$copy_pid")
}
printf '<!>\0' >"$work/empty.bin"

start_copy first
first_pid=$copy_pid
ready() { alive "$first_pid" || fail "the program ended early"; listening && window_of "$first_pid" >/dev/null; }
wait_for ready || fail "the program did not show its window and listen on $port"
first_window=$(window_of "$first_pid")
pass "the program shows its window and listens on $port"

expect_empty_selection "the first client"
pass "a client gets exactly <!> and NUL"

start_copy second
second_pid=$copy_pid
box_shown() { alive "$second_pid" || fail "the second copy ended without showing its box"; window_of "$second_pid" >/dev/null; }
wait_for box_shown || fail "the second copy showed no window titled \"$title\""
box=$(window_of "$second_pid")
[[ $box != "$first_window" ]] || fail "the second copy's box is the first copy's window"
if command -v import >/dev/null && [[ -n ${KESTRANE_SMOKE_SHOTS:-} ]]; then
    import -window root "$KESTRANE_SMOKE_SHOTS/windows-already-running.png" 2>/dev/null || true
fi
pass "a second start shows its own box titled \"$title\""
xdotool windowfocus --sync "$box"
xdotool key --delay 50 Return
ended() { ! alive "$1"; }
wait_for ended "$second_pid" || fail "Return did not dismiss the second copy's box"
status=0
wait "$second_pid" || status=$?
((status == 0)) || fail "the second copy ended with status $status, expected 0"
alive "$first_pid" || fail "the first copy ended along with the second"
expect_empty_selection "the first copy, after the second ended"
pass "Return dismisses the box, the second copy ends with status 0, the first still serves"

# Closing the window: Alt+F4 makes Windows (here Wine's DefWindowProc) send the window
# WM_CLOSE, as the title bar's close button does.
xdotool windowfocus --sync "$first_window"
xdotool key --delay 50 alt+F4
wait_for ended "$first_pid" || fail "Alt+F4 (WM_CLOSE) did not end the program"
status=0
wait "$first_pid" || status=$?
((status == 0)) || fail "the program ended with status $status on its window's close, expected 0"
gone() { ! listening; }
wait_for gone || fail "port $port still listens after the program ended"
pass "closing the window ends the program (status 0) and frees port $port"

failed=0
