#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The built program started where no window system can be reached: it says so in one line
# on standard error, naming where it looked, prints nothing else and ends at once with its
# own status, 69 (not Qt's abort, 134, after lines that do not say so plainly).
#
#   e2e_nodisplay.sh PROGRAM
#
# Starts no display and binds no port: the program ends before it would listen.
set -euo pipefail
(($# == 1)) || { echo "usage: $0 PROGRAM" >&2; exit 2; }
program=$(realpath "$1")
# shellcheck source=../../scripts/lib/all.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib/all.sh"
script_start e2e_nodisplay
private_environment
no_display_status=$(defined_in src/app/windowtexts.h 's/^inline constexpr int kNoDisplayStatus = \([0-9]*\);$/\1/p' kNoDisplayStatus)

# An X display number with no server: no socket of that number in /tmp/.X11-unix.
free_display=99
while [[ -e /tmp/.X11-unix/X$free_display ]]; do free_display=$((free_display + 1)); done

# Each case: what it is, then the environment it runs in (env's arguments), then where the
# line must say the program looked.
# XDG_RUNTIME_DIR is the run's own, which holds no Wayland socket.
cases=(
    "neither DISPLAY nor WAYLAND_DISPLAY|-u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM|no X server answers at DISPLAY (unset); no Wayland compositor at WAYLAND_DISPLAY (unset)"
    "DISPLAY names no server|-u WAYLAND_DISPLAY -u QT_QPA_PLATFORM DISPLAY=:$free_display|no X server answers at DISPLAY=:$free_display; no Wayland compositor at WAYLAND_DISPLAY (unset)"
    "WAYLAND_DISPLAY names no socket|-u DISPLAY -u QT_QPA_PLATFORM WAYLAND_DISPLAY=wayland-kestrane|no X server answers at DISPLAY (unset); no Wayland compositor at WAYLAND_DISPLAY=wayland-kestrane"
    "QT_QPA_PLATFORM=xcb, no DISPLAY|-u DISPLAY QT_QPA_PLATFORM=xcb|no X server answers at DISPLAY (unset)"
    "QT_QPA_PLATFORM=wayland;xcb, neither there|DISPLAY=:$free_display WAYLAND_DISPLAY=wayland-kestrane QT_QPA_PLATFORM=wayland;xcb|no X server answers at DISPLAY=:$free_display; no Wayland compositor at WAYLAND_DISPLAY=wayland-kestrane"
)
for entry in "${cases[@]}"; do
    IFS='|' read -r what environment looked <<<"$entry"
    read -r -a settings <<<"$environment"
    status=0
    env "${settings[@]}" "$program" >"$work/out" 2>"$work/err" </dev/null &
    pid=$!
    pids+=("$pid")
    wait_until has_ended "$pid" || fail "$what: the program still runs ${wait_seconds:-20} s after it started"
    wait "$pid" || status=$?
    expected="kestrane-retriever: no display to show the window on: $looked"
    [[ $(cat "$work/err") == "$expected" && $(wc -l <"$work/err") == 1 ]] ||
        fail "$what: standard error was [$(cat "$work/err")], expected the one line [$expected]"
    [[ ! -s $work/out ]] || fail "$what: the program printed on standard output: $(cat "$work/out")"
    ((status == no_display_status)) || fail "$what: the program ended with status $status, expected $no_display_status"
    say "$what: one line naming where it looked, status $status"
done
