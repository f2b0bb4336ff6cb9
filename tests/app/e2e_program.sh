#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# End-to-end test of the built program: runs the real kestrane-retriever under its own
# Xvfb against the demo score site, drives the window with the keyboard only (xdotool) and
# reads the selection over TCP with the companion command kestrane-selection.
#
#   e2e_program.sh PROGRAM DEMO_SITE COMPANION
#
# Uses the fixed ports 8480 (demo site) and 8484 (selection server), in a network namespace
# of its own where one can be had (scripts/lib/network.sh), and refuses to run when either
# is taken there. Needs Xvfb, xdotool and ImageMagick (what the window's lists show
# is read from its pixels). DEMO_SITE is started with --log (its request lines count the
# program's page fetches), with the league pages of the last two countries slow (--stall,
# --trickle), and once more on port 8484 to hold it while the program starts. The shipped
# time-outs are tried as the program is built with them, the idle close beside the others:
# the listen retry (2 s), the no-progress time-out of a page (20 s), the idle close of a
# client (30 s) and the whole-page deadline (60 s); a page fetch overtaken by a newer
# selection is seen to end at once. KESTRANE_E2E_TIMEOUTS=0 leaves out the
# three long ones (for a leg that has run them on the same program code). Everything it
# starts is stopped when it ends; on a failure its work folder (logs, a screenshot when
# ImageMagick's "import" is there) is kept and named (scripts/lib/script.sh). With KESTRANE_E2E_SHOTS set to a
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
own_network "$@" # the fixed ports: a network of its own (scripts/lib/network.sh)
script_start e2e
wait_seconds=15

for port in "$site_port" "$serve_port"; do
    listening_on "$port" && fail "port $port is in use; stop what holds it first"
done

# The demo site logs every request it serves (--log): the program asks for each page once,
# so these lines count its page fetches. A wait on the site fails at once, saying so, when
# the site has ended: then the program is not to blame.
site_lives() { alive "$demo_site_pid" || fail "the demo site ended (status and output in demo-site.log)"; }
site_requests() { grep -c ' asked for ' "$work/demo-site.log" || true; }
# Whether the league page of the country with code $1 was asked for ($2 times, or once).
asked_for() { site_lives; (($(grep -c "^kestrane-demo-site: asked for /wap.dll?c=$1\$" "$work/demo-site.log") >= ${2:-1})); }

# --- times (helpers of this test's own) -----------------------------------------------------

# Each line of its input with the time it came ($EPOCHREALTIME) before it.
stamp_lines() {
    local line
    while IFS= read -r line; do printf '%s %s\n' "$EPOCHREALTIME" "$line"; done
}
seconds_since() { awk -v from="$1" -v now="$EPOCHREALTIME" 'BEGIN { printf "%.2f", now - from }'; }
# Whether $1 seconds lie within $2 to $3.
within() { awk -v s="$1" -v lo="$2" -v hi="$3" 'BEGIN { exit !(s >= lo && s <= hi) }'; }
# A bound for wait_until (whole seconds) that ends $2 seconds after the moment $1, or later.
seconds_until() { awk -v from="$1" -v span="$2" -v now="$EPOCHREALTIME" 'BEGIN { w = from + span - now; printf "%d", w < 0 ? 1 : w + 1.999 }'; }
# The line the demo site logs when the connection of the slow league page of country $1
# ended (the $2nd time, when given; else the first); its figures go to slow_after_request
# and slow_after_last_byte.
slow_page_ended() {
    local line
    site_lives
    line=$(grep "^kestrane-demo-site: /wap.dll?c=$1 ended " "$work/demo-site.log" | sed -n "${2:-1}p")
    [[ -n $line ]] || return 1
    slow_after_request=$(sed -E 's/.* ended ([0-9.]+) s after its request.*/\1/' <<<"$line")
    slow_after_last_byte=$(sed -E 's/.*, ([0-9.]+) s after its last byte.*/\1/' <<<"$line")
    slow_line=$line
}

# --- the selection server's client ---------------------------------------------------------

# Reads one message from the selection server with the companion command and writes its
# exact bytes to $1. A refused connection (the server listens again only after the previous
# client has gone) is tried again for selection_wait_seconds (scripts/lib/network.sh); false
# when no message came, the companion saying why in companion.log. The command bounds its
# own time; "timeout" only turns a hang of it into a failure here.
read_selection() {
    timeout 30 "$companion" --raw --wait "$selection_wait_seconds" >"$1" 2>"$work/companion.log"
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

# The Country list's first country and its last two, whose league pages come slowly.
trickle_code=$(catalogue_codes | tail -n 1)
stall_code=$(catalogue_codes | tail -n 2 | head -n 1)
first_code=$(catalogue_codes | head -n 1)

# Starts the demo site as $1 (its log's name) with the other arguments; waits until it
# listens on port $2 and puts its pid in site_pid.
start_site() {
    local name=$1 port=$2
    shift 2
    start_logged "$name" "$demo_site" "$@"
    site_pid=$last_pid
    site_up() {
        alive "$site_pid" || fail "the demo site ($name) ended"
        grep -Eq "serving on https?://127.0.0.1:$port" "$work/$name.log" && listening_on "$port"
    }
    wait_until site_up || fail "the demo site ($name) did not start listening on $port"
}
timeouts_check=${KESTRANE_E2E_TIMEOUTS:-1}
slow_pages=()
((timeouts_check)) && slow_pages=(--stall "$stall_code" --trickle "$trickle_code")
start_site demo-site "$site_port" --log "${slow_pages[@]}"
demo_site_pid=$site_pid
say "demo site listens on $site_port"
# Port 8484 held by something else while the program starts.
start_site holder "$serve_port" --port "$serve_port"
holder_pid=$site_pid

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

# The first copy, its output with the time of each line (so that the moment it found the
# port taken is known to the moment).
"$program" > >(stamp_lines >"$work/first.log") 2>&1 &
first_pid=$!
pids+=("$first_pid")
refused() { grep -m 1 "cannot listen on port $serve_port" "$work/first.log"; }
shown_and_refused() {
    alive "$first_pid" || fail "the program ended early"
    window_of "$first_pid" >/dev/null && refused >/dev/null
}
wait_until shown_and_refused || fail "the program did not show its window and say that port $serve_port is taken"
refused_at=$(refused | cut -d' ' -f1)
first_window=$(window_of "$first_pid")
say "with port $serve_port taken, the program shows its window and says so on its output"
# And in the window, after the Info caption.
caption_noted() { width=$(caption_width "$first_window") && ((width > 150)); }
wait_until caption_noted || fail "with port $serve_port taken, the Info caption reaches ${width:-no} pixels in: no note after \"Info:\""
say "with port $serve_port taken, the Info caption says so ($width pixels wide)"

# Retrieve List has the focus at start; Space presses it and both country pages load
# meanwhile (the list is waited for below).
before=$(site_requests)
keys "$first_window" space

# Port 8484 let go: the program listens at its next try, which it makes every 2 s
# (SelectionServer::kRetryIntervalMs) from the one that failed, on a precise timer; the
# failure's time is its line's, which a loaded machine may write down a moment late; the
# port is seen listening within one 0.1 s poll of the try (listening_on and the poll's pause
# start no process, so a loaded machine does not stretch it). So: not 1.5 s after the
# failure or sooner (a retry at once, or every second, fails), and within 3 s of the port
# being let go.
stop "$holder_pid"
released_at=$EPOCHREALTIME
wait_seconds=5 wait_until listening_on "$serve_port" || fail "the program did not listen on $serve_port within 5 s of its being let go (it retries every 2 s)"
after_refusal=$(seconds_since "$refused_at") after_release=$(seconds_since "$released_at")
within "$after_refusal" 1.5 1000 || fail "the program listened on $serve_port $after_refusal s after it found the port taken, before its retry 2 s after"
within "$after_release" 0 3 || fail "the program listened on $serve_port $after_release s after it was let go, not within 3 s (it retries every 2 s)"
say "the program listens $after_refusal s after it found port $serve_port taken ($after_release s after it was let go)"
# Its note goes as it listens: "Info:" alone again.
caption_plain() { width=$(caption_width "$first_window") && ((width > 0 && width < 60)); }
wait_seconds=5 wait_until caption_plain || fail "the Info caption reaches ${width:-no} pixels in 5 s after the port was let go, not \"Info:\" alone"
say "the Info caption is \"Info:\" alone again $(seconds_since "$released_at") s after the port was let go"

expect_selection "$work/empty.bin" "before any selection"
say "a client gets just <!> and NUL before any selection"

# A client that reads its message and keeps the connection open is closed by the server
# 30 s later; the steps up to the next client's read go on meanwhile.
if ((timeouts_check)); then
    selection_connect "$serve_port" held
    IFS= read -r -d '' -t 5 -u "$held" held_got || fail "a client holding its connection got no message"
    held_since=$EPOCHREALTIME
    [[ $held_got == '<!>' ]] || fail "a client holding its connection got [$held_got], expected <!> and NUL"
    say "a client that holds its connection open gets its message"
fi

# The button is disabled (the focus moving on) until both country pages are listed, so the
# next keys wait for the Country list to show every country the site lists.
fetched() { alive "$first_pid" || fail "the program ended"; site_lives; (($(site_requests) - before >= $1)); }
wait_until fetched 2 || fail "Space on Retrieve List did not fetch the two country pages"
wait_for_lines "$first_window" countries "$(catalogue_countries)" "after Retrieve List"
say "Space on Retrieve List fetches the country pages and lists the $(catalogue_countries) countries"

# Tab, Tab: the League list, then the Country list; Down selects its first item, ENGLAND,
# which fetches its leagues.
keys "$first_window" Tab Tab Down
wait_until asked_for "$first_code" || fail "Tab, Tab, Down did not select the first country (its league page was not asked for)"
wait_for_lines "$first_window" leagues "$(catalogue_leagues "$first_code")" "after selecting ENGLAND"
say "Tab, Tab, Down selects a country, fetches its leagues and lists them"

if ((timeouts_check)); then
    # End selects the last country, whose league page trickles in, a byte every 5 s; Up then
    # selects the country before it. The newer selection wins: the trickling fetch, whose
    # page would be thrown away, is ended at once, its connection closed, which the site
    # notes a moment later.
    keys "$first_window" End
    wait_until asked_for "$trickle_code" || fail "End did not select the last country (its league page was not asked for)"
    say "End selects the last country; its league page trickles in"
    keys "$first_window" Up
    wait_until asked_for "$stall_code" || fail "Up did not select the country before the last (its league page was not asked for)"
    wait_seconds=5 wait_until slow_page_ended "$trickle_code" \
        || fail "the program still reads the trickling league page 5 s after Up selected another country (a fetch overtaken by a newer selection ends at once)"
    say "Up selects the country before it, and the program ends the trickling page's fetch at once ($slow_after_request s after asking for it)"

    # The country before the last: its league page stops after its first half, and the
    # program gives it up once no byte has come for 20 s (InternetOptions::transferTimeoutMs);
    # the League list then says why it is empty. Qt runs a timer of 20 s or more on a whole
    # second, up to 0.5 s either side of its interval; the site notes the end a moment after
    # it (on a loaded 2-core machine up to a second or so): 19.4 to 22 s after the last byte.
    wait_seconds=25 wait_until slow_page_ended "$stall_code" \
        || fail "the program still reads the stalled league page 25 s after asking for it (it gives a page up after 20 s without a byte)"
    within "$slow_after_last_byte" 19.4 22 || fail "the program gave the stalled page up $slow_after_last_byte s after its last byte, expected 20 s: $slow_line"
    wait_for_lines "$first_window" leagues some "after the stalled league page was given up"
    say "its stalled league page is given up $slow_after_last_byte s after its last byte, and the League list says so"

    # End once more: the trickling page, this time left alone, so that only the whole-page
    # deadline ends its fetch; it goes on while the held client below is closed, and is
    # looked at after that.
    keys "$first_window" End
    wait_until asked_for "$trickle_code" 2 || fail "End did not select the last country again (its league page was not asked for)"
    trickle_asked_at=$EPOCHREALTIME
    say "End selects the last country again; its league page trickles in"
fi

if ((timeouts_check)); then
    # The server closes a client that holds its connection once the idle interval it is
    # built with has passed (SelectionServer::kClientIdleMs, 30 s), on a precise timer, so
    # never before it. This test notes the message's arrival a moment after the server
    # starts the interval, and sees the close within a 0.1 s poll that starts no process
    # (read -t 0, listening_on): the close must come 29.8 to 32 s after the message. All the while the server must send nothing more and not listen
    # again.
    # Data, or the end of the connection, to read; the second look catches a close made
    # just before the server listened again.
    closed_or_sent() {
        read -r -t 0 -u "$held" && return 0
        listening_on "$serve_port" || return 1
        read -r -t 0 -u "$held" && return 0
        fail "the server listens again while its client still holds the connection"
    }
    wait_seconds=$(seconds_until "$held_since" 32) wait_until closed_or_sent || fail "the server did not close the held connection within 32 s of its message"
    held_for=$(seconds_since "$held_since")
    rest= end_status=0
    IFS= read -r -t 5 -u "$held" rest || end_status=$?
    ((end_status == 1)) && [[ -z $rest ]] || fail "the server sent [$rest] on the held connection, where it was to close it"
    within "$held_for" 29.8 32 || fail "the server closed the held connection $held_for s after its message, expected 30 s (29.8 to 32)"
    exec {held}<&-
    say "the server closed the held connection $held_for s after its message, and served no one else meanwhile"
    wait_until listening_on "$serve_port" || fail "the server did not listen again after closing the held connection"
fi

if ((timeouts_check)); then
    # The trickling league page: given up when the whole-page deadline (InternetOptions::
    # deadlineMs, 60 s from the request) has passed, bytes still coming (so not for want of
    # progress). The deadline is exact; the request reaches the site a moment after the
    # program starts it, and the site notes the end a moment after: 59 to 61.5 s after the
    # request.
    wait_seconds=$(seconds_until "$trickle_asked_at" 65) wait_until slow_page_ended "$trickle_code" 2 \
        || fail "the program still reads the trickling league page 65 s after asking for it (it gives a page up 60 s after asking for it)"
    within "$slow_after_request" 59 61.5 || fail "the program gave the trickling page up $slow_after_request s after asking for it, expected 60 s: $slow_line"
    within "$slow_after_last_byte" 0 6 || fail "the trickling page was given up $slow_after_last_byte s after its last byte, not while a byte still came every 5 s: $slow_line"
    say "the trickling league page is given up $slow_after_request s after it was asked for, its bytes still coming"

    # Home selects ENGLAND again, which fetches its leagues once more.
    keys "$first_window" Home
    wait_until asked_for "$first_code" 2 || fail "Home did not select the first country again (its league page was not asked for)"
    wait_for_lines "$first_window" leagues "$(catalogue_leagues "$first_code")" "after selecting ENGLAND again"
    say "Home selects ENGLAND again and lists its leagues"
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
timeout 30 "$companion" --wait "$selection_wait_seconds" >"$work/got.txt" 2>"$work/companion.log" \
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

site_lives
say "the demo site served to the end"
say "done in $SECONDS s"
