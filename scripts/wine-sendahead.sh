#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# How far a TCP sender gets ahead of a receiver that reads nothing, under the Wine at hand,
# with a plain Windows program and no Qt (tests/wine/sendahead.c, built for Linux with gcc
# and for Windows with mingw-w64): a Linux or Windows sender against a Linux or Windows
# receiver on loopback, and the sender's writes 64 KiB a send or all 64 MiB in one. Prints
# one line a pairing; it asserts nothing (docs/testing.md says what the two Wines give).
#
#   bash scripts/wine-sendahead.sh       (in a network namespace of its own; about 40 s)
#   bash scripts/ci/debian13.sh run bash scripts/wine-sendahead.sh     (Debian 13's Wine 10)
set -euo pipefail
# shellcheck source=lib/all.sh
source "$(dirname "$0")/lib/all.sh"
own_network "$@"
script_start "sendahead"
require_tools gcc x86_64-w64-mingw32-gcc "$wine" "$wineserver"

gcc -O2 -Wall -Wextra -o "$work/sendahead" "$root/tests/wine/sendahead.c"
x86_64-w64-mingw32-gcc -O2 -Wall -Wextra -o "$work/sendahead.exe" "$root/tests/wine/sendahead.c" -lws2_32
export WINEPREFIX=$work/wine WINEDEBUG=-all
unset TMPDIR # wine_private_environment (scripts/lib/wine.sh)
at_end stop_wineserver
mkdir -p "$WINEPREFIX"
boot_wine_prefix
say "$("$wine" --version)"

port=20480
# sender receiver chunk: the sender's line
pairing() {
    local sender=$1 receiver=$2 chunk=$3 side
    port=$((port + 1))
    : >"$work/sender.out"
    run() { if [[ $1 == windows ]]; then "$wine" "$work/sendahead.exe" "${@:2}"; else "$work/sendahead" "${@:2}"; fi; }
    run "$sender" send "$port" "$chunk" >"$work/sender.out" 2>&1 &
    local sender_pid=$!
    wait_until grep -q listening "$work/sender.out" || fail "the $sender sender did not listen"
    run "$receiver" hold "$port" 6 &
    local receiver_pid=$!
    wait "$sender_pid" || fail "the $sender sender failed: $(cat "$work/sender.out")"
    wait "$receiver_pid" || true
    if ((chunk == 0)); then side="one send of 64 MiB"; else side="sends of $((chunk / 1024)) KiB"; fi
    say "$sender sender ($side) to a $receiver receiver: $(sed -n 's/^sent //p' "$work/sender.out")"
}
pairing linux linux 65536
pairing linux windows 65536
pairing windows linux 65536
pairing windows linux 0
pairing windows windows 0
