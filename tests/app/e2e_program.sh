#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# End-to-end test of the built program: runs the real kestrane-retriever under its own
# Xvfb against the demo score site, drives the window with the keyboard only (xdotool) and
# reads the selection over TCP with the companion command kestrane-selection.
#
#   e2e_program.sh PROGRAM DEMO_SITE COMPANION
#
# Uses the fixed ports 8480 (demo site) and 8484 (selection server), so it refuses to run
# when either is taken. Needs Xvfb, xdotool and ImageMagick (what the window's lists show
# is read from its pixels). DEMO_SITE is started with --log (its request lines count the
# program's page fetches). Everything it starts is stopped when it
# ends; on a failure its work folder (logs, a screenshot when ImageMagick's "import" is
# there) is kept and named (scripts/lib/script.sh). With KESTRANE_E2E_SHOTS set to a
# folder, a picture of the "already running" box is saved there for a look by eye.
set -euo pipefail

if (($# != 3)); then
    echo "usage: $0 PROGRAM DEMO_SITE COMPANION" >&2
    exit 2
fi
program=$1
demo_site=$2
companion=$3
for exe in "$program" "$demo_site" "$companion"; do
    [[ -x $exe ]] || { echo "e2e: not an executable: $exe" >&2; exit 1; }
done
for tool in Xvfb xdotool import convert od timeout; do
    command -v "$tool" >/dev/null || { echo "e2e: $tool is not installed" >&2; exit 1; }
done

program=$(realpath "$program") demo_site=$(realpath "$demo_site") companion=$(realpath "$companion")
# shellcheck source=../../scripts/lib/all.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib/all.sh"
script_start e2e
wait_seconds=15

for port in "$site_port" "$serve_port"; do
    listening_on "$port" && fail "port $port is in use; stop what holds it first"
done

# The demo site logs every request it serves (--log): the program asks for each page once,
# so these lines count its page fetches.
site_requests() { grep -c ' asked for ' "$work/demo-site.log" || true; }

# --- the selection server's client ---------------------------------------------------------

# Reads one message from the selection server with the companion command and writes its
# exact bytes to $1. A refused connection (the server listens again only after the previous
# client has gone) is tried again for 5 s; false when no message came. The command bounds
# its own time; "timeout" only turns a hang of it into a failure here.
read_selection() {
    timeout 30 "$companion" --raw --wait 5 >"$1" 2>"$work/companion.log"
}

# Expects the next client to receive exactly the bytes in file $1.
expect_selection() {
    local expected=$1 what=$2 got="$work/got.bin"
    read_selection "$got" || fail "$what: no message from 127.0.0.1:$serve_port"
    cmp -s "$got" "$expected" || fail "$what: got [$(hex "$got")], expected [$(hex "$expected")]"
}

# --- windows -------------------------------------------------------------------------------

keys() {
    local window=$1
    shift
    xdotool windowfocus --sync "$window"
    xdotool key --delay 50 "$@"
}

# --- the run -------------------------------------------------------------------------------

# A private environment (no proxies, a temporary folder and a runtime folder of our own,
# the latter holding the single-copy lock) and an X display of our own.
private_environment
export QT_QPA_PLATFORM=xcb
start_xvfb
say "Xvfb runs on $DISPLAY"

start_logged demo-site "$demo_site" --log
site_pid=$last_pid
site_up() {
    alive "$site_pid" || fail "the demo site ended"
    grep -Eq "serving on https?://127.0.0.1:$site_port" "$work/demo-site.log" && listening_on "$site_port"
}
wait_until site_up || fail "the demo site did not start listening on $site_port"
say "demo site listens on $site_port"

# Starts a copy of the program in the background; its pid goes to $copy_pid.
start_copy() {
    start_logged "$1" "$program"
    copy_pid=$last_pid
}

# Waits until copy $1 serves on 8484 and shows its window; prints the window id.
wait_ready() {
    local pid=$1 name=$2
    ready() { alive "$pid" || fail "$name ended early"; listening_on "$serve_port" && window_of "$pid" >/dev/null; }
    wait_until ready || fail "$name did not open its window and listen on $serve_port"
    window_of "$pid"
}

printf '<!>\0' >"$work/empty.bin"
printf 'England - Premier League<!>c=eng&l=1\0' >"$work/england.bin"

start_copy first
first_pid=$copy_pid
first_window=$(wait_ready "$first_pid" "the program")
say "the program shows its window and listens on $serve_port"

expect_selection "$work/empty.bin" "before any selection"
say "a client gets just <!> and NUL before any selection"

# A client that reads its message and keeps the connection open is closed by the server
# about 30 s later (not before 20 s); the steps up to the next client's read go on meanwhile.
# KESTRANE_E2E_IDLE=0 leaves this out (for a leg that has run it on the same server code).
idle_check=${KESTRANE_E2E_IDLE:-1}
if ((idle_check)); then
    exec {held}<>"/dev/tcp/127.0.0.1/$serve_port"
    IFS= read -r -d '' -t 5 -u "$held" held_got || fail "a client holding its connection got no message"
    held_since=$EPOCHREALTIME
    [[ $held_got == '<!>' ]] || fail "a client holding its connection got [$held_got], expected <!> and NUL"
    say "a client that holds its connection open gets its message"
fi
seconds_since() { awk -v from="$1" -v now="$EPOCHREALTIME" 'BEGIN { printf "%.1f", now - from }'; }

# Retrieve List has the focus at start; Space presses it and both country pages load. The
# button is disabled (the focus moving on) until both are listed, so the next keys wait
# for the Country list to show every country the site lists.
before=$(site_requests)
keys "$first_window" space
fetched() { alive "$first_pid" || fail "the program ended"; (($(site_requests) - before >= $1)); }
wait_until fetched 2 || fail "Space on Retrieve List did not fetch the two country pages"
wait_for_lines "$first_window" countries "$(catalogue_countries)" "after Retrieve List"
say "Space on Retrieve List fetches the country pages and lists the $(catalogue_countries) countries"

# Tab, Tab: the League list, then the Country list; Down selects its first item, ENGLAND,
# which fetches its leagues.
keys "$first_window" Tab Tab Down
wait_until fetched 3 || fail "Tab, Tab, Down did not select a country (no league page was fetched)"
wait_for_lines "$first_window" leagues "$(catalogue_leagues eng)" "after selecting ENGLAND"
say "Tab, Tab, Down selects a country, fetches its leagues and lists them"

if ((idle_check)); then
    # The server closes a client that holds its connection once the idle interval it is
    # built with has passed (SelectionServer::kClientIdleMs, 30 s): wait for that close,
    # for that interval and a margin, and see that it did not come before 20 s. All the
    # while the server must send nothing more and not listen again.
    # Data, or the end of the connection, to read; the second look catches a close made
    # just before the server listened again.
    closed_or_sent() {
        read -r -t 0 -u "$held" && return 0
        listening_on "$serve_port" || return 1
        read -r -t 0 -u "$held" && return 0
        fail "the server listens again while its client still holds the connection"
    }
    wait_seconds=45 wait_until closed_or_sent || fail "the server did not close the held connection within 45 s of its message"
    held_for=$(seconds_since "$held_since")
    rest= end_status=0
    IFS= read -r -t 5 -u "$held" rest || end_status=$?
    ((end_status == 1)) && [[ -z $rest ]] || fail "the server sent [$rest] on the held connection, where it was to close it"
    awk -v s="$held_for" 'BEGIN { exit !(s >= 20) }' || fail "the server closed the held connection $held_for s after its message, before 20 s"
    exec {held}<&-
    say "the server closed the held connection $held_for s after its message, and served no one else meanwhile"
    wait_until listening_on "$serve_port" || fail "the server did not listen again after closing the held connection"
fi

# Shift+Tab back to the League list; Down selects its first league, which the Info frame
# then shows.
keys "$first_window" shift+Tab Down
wait_for_lines "$first_window" name 1 "after selecting the first league of the first country"
expect_selection "$work/england.bin" "after selecting the first league of the first country"
say "a client gets \"England - Premier League<!>c=eng&l=1\" and NUL"

expect_selection "$work/england.bin" "the next client"
say "the next client gets the same message"

printf 'England - Premier League\tc=eng&l=1\n' >"$work/england.txt"
timeout 30 "$companion" --wait 5 >"$work/got.txt" 2>"$work/companion.log" \
    || fail "kestrane-selection ended with status $? (expected 0)"
cmp -s "$work/got.txt" "$work/england.txt" || fail "kestrane-selection printed [$(hex "$work/got.txt")]"
say "kestrane-selection prints \"England - Premier League<TAB>c=eng&l=1\""

# A second copy says it is already running, in a box of its own, and ends with status 0
# when the box is dismissed.
start_copy second
second_pid=$copy_pid
box=$(already_running_box "$second_pid" "$first_window")
((${#box} > 0)) && (($(titled_windows | wc -l) == 2)) || fail "expected exactly two windows titled \"$title\", found: $(titled_windows | tr '\n' ' ')"
say "a second copy shows its own box titled \"$title\" and keeps running"
if [[ -n ${KESTRANE_E2E_SHOTS:-} ]] && command -v import >/dev/null; then
    import -window "$box" "$KESTRANE_E2E_SHOTS/already-running.png" 2>/dev/null || true
fi

alive "$second_pid" || fail "the second copy ended before its box was dismissed"
dismiss_box "$second_pid" "$box"
say "Return dismisses the box and the second copy ends with status 0"

alive "$first_pid" || fail "the first copy ended along with the second"
expect_selection "$work/england.bin" "the first copy, after the second copy ended"
say "the first copy still serves its selection"

# A copy killed outright does not keep the next one from starting.
kill -KILL "$first_pid"
wait "$first_pid" 2>/dev/null || true
gone() { ! listening_on "$serve_port"; }
wait_until gone || fail "port $serve_port still listens after the first copy was killed"
status=0
timeout 30 "$companion" >"$work/got.txt" 2>"$work/companion.log" || status=$?
((status == 1)) && [[ ! -s $work/got.txt ]] \
    || fail "kestrane-selection with nothing listening: status $status, expected 1 and no output"
say "kestrane-selection says nothing listens (status 1) once the program is gone"
start_copy third
third_pid=$copy_pid
wait_ready "$third_pid" "the copy started after a killed one" >/dev/null
(($(titled_windows | wc -l) == 1)) || fail "the copy started after a killed one shows more than its window"
expect_selection "$work/empty.bin" "the copy started after a killed one"
say "after the running copy is killed, a new copy starts and serves <!> and NUL"

