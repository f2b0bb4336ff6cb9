#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The single-copy guard of the Windows build under Wine: a copy that was killed never blocks
# the next start, even when the next copy gets the killed copy's process id (the first
# process of a fresh wineserver gets the same id every time), and a live copy blocks.
#
#   guard_wine_same_pid.sh TST_INSTANCEGUARD_EXE
#
# Needs WINEPREFIX set to a prefix of the caller's own (its wineserver is stopped and
# started here) and WINEPATH naming the folders of the Qt and mingw runtime DLLs; without
# a WINEPREFIX it skips (status 77), as it would stop the wineserver of every Wine program
# of the user.
set -euo pipefail
exe=${1:?usage: $0 TST_INSTANCEGUARD_EXE}
if [[ -z ${WINEPREFIX:-} || $WINEPREFIX == "$HOME/.wine" ]]; then
    echo "skipped: set WINEPREFIX to a Wine prefix of this run's own" >&2
    exit 77
fi
exe=$(realpath "$exe")
export WINEDEBUG=-all WINEQT_FORCE_STDERR_LOGGING=1
# shellcheck source=../../../scripts/lib/all.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../../scripts/lib/all.sh"
script_start guard-wine
wait_seconds=30 # a copy's first start in a fresh wineserver takes a few seconds
at_end stop_wineserver

# Starts a copy that takes the program's own guard; its Unix pid goes to $copy and its
# first line ("held <windows pid>" or "refused") to $answer.
start_copy() {
    local name=$1
    mkfifo "$work/$name.in"
    "$wine" "$exe" --guard-child - <"$work/$name.in" >"$work/$name.out" 2>"$work/$name.log" &
    copy=$!
    pids+=("$copy")
    exec {hold}>"$work/$name.in" # keeps the copy's input open, so a holder keeps holding
    wait_until test -s "$work/$name.out" || true
    answer=$(head -n1 "$work/$name.out" | tr -d '\r')
    [[ -n $answer ]] || fail "$name said nothing"
}

fresh_wineserver() {
    stop_wineserver
    "$wineserver" -w 2>/dev/null || true
}

fresh_wineserver
start_copy first
[[ $answer == held\ * ]] || fail "the first copy of a fresh wineserver did not start: $answer"
first_id=${answer#held }
say "the first copy starts (Windows process id $first_id)"

start_copy second
[[ $answer == refused ]] || fail "a second copy beside a live one was not refused: $answer"
say "a second copy beside the live one is refused"

kill -KILL "$copy" 2>/dev/null || true
kill -KILL "${pids[0]}"
wait "${pids[0]}" 2>/dev/null || true
start_copy after-kill
[[ $answer == held\ * ]] || fail "a copy after the live one was killed did not start: $answer"
say "with the live copy killed, the next copy starts"
kill -KILL "$copy"
wait "$copy" 2>/dev/null || true

for round in 1 2; do
    fresh_wineserver
    start_copy "fresh-$round"
    [[ $answer == held\ * ]] || fail "after a killed copy, a fresh wineserver's first copy was refused: $answer"
    id=${answer#held }
    [[ $id == "$first_id" ]] || fail "the first copy of a fresh wineserver got id $id, not $first_id: the case is not shown"
    say "round $round: the first copy of a fresh wineserver gets the killed copy's id $id and starts"
    kill -KILL "$copy"
    wait "$copy" 2>/dev/null || true
done
