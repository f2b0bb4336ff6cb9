#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The built program on Qt's wayland platform under Debian's sway, on wlroots' headless
# backend (scripts/lib/wayland.sh), closed by the compositor: swaymsg's kill sends the
# window the xdg_toplevel close a desktop's close button sends, which headless weston
# (e2e_wayland.sh) cannot be asked for. The close ends the program with status 0, as its
# Exit does; port 8484 and the single-copy guard are free after it: the next copy is not
# refused, and listens.
#
#   e2e_wayland_close.sh PROGRAM
#
# Exits 77 (skipped) only when sway is not installed. Uses the fixed port 8484, in a
# network of its own (CTest: RESOURCE_LOCK).
set -euo pipefail
(($# == 1)) || { echo "usage: $0 PROGRAM" >&2; exit 2; }
program=$(realpath "$1")
command -v sway >/dev/null || { echo "e2e_wayland_close: skipped, sway is not installed"; exit 77; }
# shellcheck source=../../scripts/lib/all.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib/all.sh"
own_network "$@" # the fixed port: a network of its own (scripts/lib/network.sh)
script_start e2e_wayland_close
require_tools swaymsg setpriv

listening_on "$serve_port" && fail "port $serve_port is taken; stop what holds it first"
private_environment
unset DISPLAY XAUTHORITY
export QT_QPA_PLATFORM=wayland
start_sway
say "$(sway --version), headless, on $WAYLAND_DISPLAY; Qt on wayland, no DISPLAY"

# Whether sway holds a window titled as the program's, which is what the close is sent to.
sway_has_window() {
    swaymsg -t get_tree >"$work/tree" 2>>"$work/swaymsg.log" || return 1
    grep -qF "\"name\": \"$title\"" "$work/tree"
}

start_logged first "$program"
first=$last_pid
shown() { alive "$first" || fail "the program ended: $(cat "$work/first.log")"; sway_has_window; }
wait_until shown || fail "sway holds no window titled \"$title\""
wait_until listening_on "$serve_port" || fail "the program does not listen on $serve_port"
say "sway holds the window \"$title\", and the program listens on $serve_port"

swaymsg "[title=\"^$title\$\"] kill" >"$work/kill.log" 2>&1 ||
    fail "swaymsg could not close the window: $(cat "$work/kill.log")"
wait_for_end "$first" "the program still runs after the compositor closed its window (expected it to end, as on Exit)"
((end_status == 0)) || fail "the program ended with status $end_status after the compositor's close, expected 0"
listening_on "$serve_port" && fail "port $serve_port still listens after the program ended"
alive "$sway_pid" || fail "sway ended with the window: $(tail -n 5 "$work/sway.log")"
say "the compositor's close ends the program with status 0, and port $serve_port is free"

start_logged second "$program"
second=$last_pid
second_listens() { alive "$second" || fail "the next copy ended (refused by the guard?): $(cat "$work/second.log")"; listening_on "$serve_port"; }
wait_until second_listens || fail "the next copy does not listen on $serve_port (the guard still held?)"
wait_until sway_has_window || fail "the next copy shows no window"
say "the guard is free: the next copy shows its window and listens on $serve_port"
