#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The built program on a Wayland session, on Qt's wayland platform, under Debian's weston
# on its headless backend (scripts/lib/wayland.sh). No client can send another keys there,
# and headless weston has no input devices: the window is read and driven through the
# accessibility bus, as a screen reader does (tests/app/atspi.py). Its window and controls
# show; Retrieve List, a country and a league fill the lists and the Name field, and the
# selection is served on 8484; a second copy shows its box, which its OK dismisses; the
# session's end (weston stopped) ends the program, after which port 8484 and the
# single-copy guard are free: the next copy, on a new session and started without
# QT_QPA_PLATFORM, shows its window and listens.
# The program writes nothing on standard error meanwhile: it asks nothing of Wayland that
# fails or warns (placing the window, which Wayland leaves to the compositor, say).
#
#   e2e_wayland.sh PROGRAM DEMO_SITE COMPANION
#
# Exits 77 (skipped) when weston, the buses or Python's pyatspi are missing. Uses the fixed
# ports 8480 and 8484, in a network of its own (CTest: RESOURCE_LOCK).
set -euo pipefail
(($# == 3)) || { echo "usage: $0 PROGRAM DEMO_SITE COMPANION" >&2; exit 2; }
program=$(realpath "$1") site=$(realpath "$2") companion=$(realpath "$3")
for tool in weston dbus-daemon dbus-send /usr/bin/python3; do
    command -v "$tool" >/dev/null || { echo "e2e_wayland: skipped, $tool is not installed"; exit 77; }
done
/usr/bin/python3 -c 'import pyatspi' 2>/dev/null || { echo "e2e_wayland: skipped, python3-pyatspi is not installed"; exit 77; }
# shellcheck source=../../scripts/lib/all.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib/all.sh"
own_network "$@" # the fixed ports: a network of its own (scripts/lib/network.sh)
script_start e2e_wayland
atspi() { /usr/bin/python3 "$root/tests/app/atspi.py" "$@" 2>>"$work/atspi.log"; }

for port in "$site_port" "$serve_port"; do
    listening_on "$port" && fail "port $port is taken; stop what holds it first"
done
private_environment
start_wayland_desktop
say "weston $(weston --version | grep -o '[0-9][0-9.]*' | head -n 1), headless, on $WAYLAND_DISPLAY; Qt on wayland, no DISPLAY"
start_logged site "$site" --port "$site_port"
wait_until grep -q "serving on" "$work/site.log" || fail "the demo site did not start"

# Whether atspi.py's $1 for copy $2 (the rest its arguments) prints $3 now; what it printed
# goes to printed.
prints() {
    local want=$3 step=$1 pid=$2
    shift 3
    printed=$(atspi "$step" "$pid" "$@") || return 1
    [[ $printed == "$want" ]]
}
wait_prints() {
    local what=$1
    shift
    wait_until prints "$@" || fail "$what: atspi.py $1 printed [$printed], expected [$3]"
}

# --- the window and its controls ----------------------------------------------------------
start_logged first "$program"
first=$last_pid
controls() { alive "$first" || fail "the program ended: $(cat "$work/first.log")"; atspi controls "$first" >"$work/controls"; }
wait_until controls || fail "the program showed no window on the accessibility bus"
for control in "frame|$title" "button|Retrieve List" "button|Exit" "list|Country" "list|League" \
               "text|Name" "text|Setting"; do
    grep -qxF "$control" "$work/controls" || fail "the window lacks its $control: $(paste -sd, "$work/controls")"
done
wait_until listening_on "$serve_port" || fail "the program does not listen on $serve_port"
say "the window \"$title\" shows its buttons, lists and fields, and the program listens on $serve_port"

# --- Retrieve List, a country, a league, the selection served ------------------------------
countries=$(catalogue_countries) first_code=$(catalogue_codes | head -n 1)
atspi press "$first" "Retrieve List" || fail "Retrieve List could not be pressed"
wait_prints "after Retrieve List" rows "$first" "$countries" Country
atspi select "$first" Country 0 || fail "the first country could not be selected"
wait_prints "after the first country" rows "$first" "$(catalogue_leagues "$first_code")" League
atspi select "$first" League 0 || fail "the first league could not be selected"
wait_prints "after the first league" text "$first" "England - Premier League" Name
got=$(timeout 30 "$companion" --wait "$selection_wait_seconds") || fail "kestrane-selection ended with status $?"
[[ $got == $'England - Premier League\tc=eng&l=1' ]] || fail "kestrane-selection printed [$got]"
say "Retrieve List lists $countries countries, ENGLAND its leagues, its first league is served: \"$got\""

# --- the second copy's box -----------------------------------------------------------------
start_logged second "$program"
second=$last_pid
wait_prints "the second copy" box "$second" "$title"$'\n'"Program already running."
atspi press "$second" OK || fail "the second copy's box has no OK to press"
wait_for_end "$second" "the second copy still runs after OK on its box"
((end_status == 0)) || fail "the second copy ended with status $end_status, expected 0"
atspi controls "$first" >/dev/null || fail "the first copy's window went with the second copy"
say "a second copy shows \"Program already running.\", and OK ends it with status 0"

[[ ! -s $work/first.log ]] || fail "the program wrote on Wayland: $(head -n 5 "$work/first.log")"
say "the program wrote nothing on standard error: nothing it asked of Wayland failed or warned"

# --- the session's end ----------------------------------------------------------------------
stop "$weston_pid"
wait_until has_ended "$first" || fail "the program still runs after the compositor ended"
wait "$first" || true
listening_on "$serve_port" && fail "port $serve_port still listens after the program ended"
# ... started as a desktop starts it, with no QT_QPA_PLATFORM: with only a Wayland
# compositor there, Qt takes its wayland platform itself.
start_weston
start_logged third env -u QT_QPA_PLATFORM "$program"
third=$last_pid
window_shown() { alive "$third" || fail "the next copy ended: $(cat "$work/third.log")"; atspi controls "$third" >/dev/null; }
wait_until window_shown || fail "the next copy, on a new session, showed no window (the guard still held?)"
wait_until listening_on "$serve_port" || fail "the next copy does not listen on $serve_port"
say "the compositor's end ends the program; port $serve_port and the guard are free: the next copy, without QT_QPA_PLATFORM, shows its window on Wayland and listens"
