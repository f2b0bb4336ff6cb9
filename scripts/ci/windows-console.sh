#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# kestrane-selection.exe under Wine, printing a Name with accents: in a console on the code
# pages of Western Windows (437, 850, 1252) it shows the characters themselves, on standard
# output and on standard error; redirected to a file it writes UTF-8, and --raw the
# message's exact bytes.
#
#   windows-console.sh KESTRANE-SELECTION.EXE
#
# Needs WINEPREFIX (a prefix the Windows leg has booted), WINEPATH naming the folders of the
# DLLs the .exe loads, and KESTRANE_WINE. The console is Wine's own, which cmd.exe opens in
# a pseudo-terminal (script); Wine passes what the program writes there on to that terminal
# in UTF-8. A fixture on port 18485 serves the message as the program would.
set -euo pipefail
# shellcheck source=../lib/all.sh
source "$(dirname "$0")/../lib/all.sh"
script_start "windows console"

(($# == 1)) || fail "usage: $0 KESTRANE-SELECTION.EXE"
exe=$(realpath "$1")
wine=${KESTRANE_WINE:?set KESTRANE_WINE to wine64}
: "${WINEPREFIX:?set WINEPREFIX to the Wine prefix of the leg}"
readonly port=18485
# Windows-1252 bytes, as the program serves "España - Primera División" and its Setting.
readonly message='Espa\xf1a - Primera Divisi\xf3n<!>c=esp&l=1\0'
readonly name="España - Primera División" setting="c=esp&l=1"

# A fixture that serves the message to one client.
serve_once() {
    listening_on "$port" && fail "port $port is taken"
    printf "$message" | timeout 60 nc -l 127.0.0.1 "$port" >/dev/null &
    pids+=($!)
    wait_until listening_on "$port" || fail "the fixture does not listen on $port"
}

# What a console on code page $1 shows when cmd.exe runs the command with the arguments
# after it: the terminal's text without its control sequences (a cursor move to the right
# is the spaces it stands for). The command's exit status goes to $work/status.
console_shows() {
    local codepage=$1 status=0
    shift
    LC_ALL=C.UTF-8 script -qec "'$wine' cmd /c 'chcp $codepage >nul & Z:$exe $*'" /dev/null \
        >"$work/console.raw" </dev/null || status=$?
    echo "$status" >"$work/status"
    perl -pe 's/\e\[(\d*)C/" " x ($1 || 1)/ge; s/\e\[[0-9;?]*[A-Za-z]//g; s/\r//g' "$work/console.raw"
}

for codepage in 437 850 1252; do
    serve_once
    shown=$(console_shows "$codepage" --port "$port" --wait 5)
    [[ $(cat "$work/status") == 0 ]] || fail "code page $codepage: exit status $(cat "$work/status"): $shown"
    # The console expands the tab to the next stop.
    [[ $shown =~ ^"$name"\ +"$setting"$ ]] \
        || fail "code page $codepage: the console shows [$shown], expected [$name], a tab, [$setting]"
    say "code page $codepage: the console shows: $shown"

    shown=$(console_shows "$codepage" --port España)
    [[ $(cat "$work/status") == 64 ]] || fail "code page $codepage: --port España ended with $(cat "$work/status"), not 64"
    [[ $shown == "kestrane-selection: invalid value 'España' for --port"* ]] \
        || fail "code page $codepage: standard error shows [$shown]"
    say "code page $codepage: standard error shows: $shown"
done

serve_once
"$wine" "$exe" --port "$port" --wait 5 >"$work/out.txt" || fail "kestrane-selection.exe to a file failed"
printf '%s\t%s\n' "$name" "$setting" | cmp - "$work/out.txt" \
    || fail "to a file it wrote [$(od -An -c "$work/out.txt")], not the UTF-8 line"
serve_once
"$wine" "$exe" --port "$port" --wait 5 --raw >"$work/raw.bin" || fail "kestrane-selection.exe --raw to a file failed"
printf "$message" | cmp - "$work/raw.bin" || fail "--raw wrote [$(od -An -tx1 "$work/raw.bin")], not the message's bytes"
say "to a file: the line in UTF-8; --raw: the message's bytes, NUL included"
