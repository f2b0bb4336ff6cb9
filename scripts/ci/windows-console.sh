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
# after it, in $shown: the terminal's text without its control sequences (a cursor move to
# the right is the spaces it stands for). The command's exit status, in $status, is the one
# cmd.exe saw: cmd.exe prints it on the console after the command (delayed expansion, so it
# is read when the command has ended), and that line is taken off the text; the status that
# comes back through script and Wine is not used. A run in which the program did not start
# says nothing about it, and is made once more, what it showed said:
#   - the run ended before cmd.exe printed the status;
#   - Wine could not start the program ("Application could not be started ...
#     ShellExecuteEx failed: Internal error." once in a CI run, on a wineserver that was
#     not persistent).
# Each run's bytes stay in $work.
console_shows() {
    local codepage=$1 chain raw why
    shift
    for _ in 1 2; do
        raw=$(mktemp "$work/console-$codepage.XXXXXX")
        chain=0
        LC_ALL=C.UTF-8 script -qec "'$wine' cmd /v:on /c 'chcp $codepage >nul & Z:$exe $* & echo kestrane-status=!errorlevel!'" \
            /dev/null >"$raw" </dev/null || chain=$?
        shown=$(perl -pe 's/\e\[(\d*)C/" " x ($1 || 1)/ge; s/\e\[[0-9;?]*[A-Za-z]//g; s/\r//g' "$raw")
        if [[ ! $shown =~ (^|$'\n')kestrane-status=(-?[0-9]+)$ ]]; then
            why="the run ended (status $chain) before cmd.exe said the program's status"
        elif [[ $shown == *"ShellExecuteEx failed"* ]]; then
            why="Wine could not start the program"
        else
            status=${BASH_REMATCH[2]}
            shown=${shown%"${BASH_REMATCH[0]}"}
            return 0
        fi
        say "code page $codepage, $*: $why; the console showed [$shown] ($raw)"
    done
    fail "code page $codepage, $*: twice the program did not start in the console ($why)"
}

for codepage in 437 850 1252; do
    serve_once
    console_shows "$codepage" --port "$port" --wait 5
    ((status == 0)) || fail "code page $codepage: exit status $status, not 0; the console showed [$shown]"
    # The console expands the tab to the next stop.
    [[ $shown =~ ^"$name"\ +"$setting"$ ]] \
        || fail "code page $codepage: the console shows [$shown], expected [$name], a tab, [$setting]"
    say "code page $codepage: the console shows: $shown"

    console_shows "$codepage" --port España
    ((status == 64)) || fail "code page $codepage: --port España ended with $status, not 64; the console showed [$shown]"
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
