#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Makes the README's screenshots: the program filled from the demo site, a league chosen,
# by keyboard, and checked against what it then serves.
# - The Windows build under Wine (with the fonts-wine fonts, as Windows draws it), in a Wine
#   desktop of its own so that the window has Windows' own frame.
# - --linux: the Linux build on Qt's xcb platform, on Xvfb with the openbox window manager
#   (its frame and title bar in the picture), as a Linux desktop without a theme of its
#   own shows it (Qt's Fusion style, the system's fonts).
#
#   bash scripts/screenshot.sh [OUT.png]            (default docs/window.png)
#   bash scripts/screenshot.sh --linux [OUT.png]    (default docs/window-linux.png)
#   KESTRANE_SCREENSHOT_WINDOWS=11 bash scripts/screenshot.sh docs/window-windows11.png
#                                                   the same on Windows 11, in Qt's Windows 11 style
#
# Needs the Linux build (build/, for the demo site and the Linux program) and, for the
# Windows one, the Windows folder that `cmake --install build-windows` fills
# (scripts/ci/windows.sh makes both). Uses the fixed ports 8480 and 8484: run it where
# nothing else uses them (or in `unshare -n`).
set -euo pipefail
linux=0
if [[ ${1:-} == --linux ]]; then
    linux=1
    shift
fi
default_out=window.png
((linux == 0)) || default_out=window-linux.png
out=$(realpath -m "${1:-$(dirname "$0")/../docs/$default_out}")
# shellcheck source=lib/all.sh
source "$(dirname "$0")/lib/all.sh"
script_start screenshot

port=$serve_port
readonly country=esp
readonly expected="España - Primera División<!>c=esp&l=1"
site_exe=$build/demo-site/kestrane-demo-site
if ((linux)); then
    program=$build/src/app/kestrane-retriever
    [[ -x $program ]] || fail "no program at $program (build the Linux tree first: bash scripts/build.sh)"
else
    program=$(find "$root/build-windows" -maxdepth 2 -path '*-windows-x86_64/kestrane-retriever.exe' -print -quit 2>/dev/null || true)
    [[ -n $program ]] || fail "no Windows folder in build-windows/ (bash scripts/ci/windows.sh, or cmake --install build-windows)"
fi
[[ -x $site_exe ]] || fail "no demo site at $site_exe (build the Linux tree first: bash scripts/build.sh)"
for p in "$site_port" "$port"; do
    if listening_on "$p"; then fail "port $p is in use"; fi
done
if ((!linux)); then
    export WINEPREFIX="$work/wine" WINEDEBUG=-all WINEDLLOVERRIDES="winemenubuilder.exe=d"
    mkdir "$WINEPREFIX"
    at_end stop_wineserver
fi

start_desktop
# The site logs every request it serves (--log): the pages the program has asked for.
start_logged site "$site_exe" --port "$site_port" --log
wait_until listening_on "$site_port" || fail "the demo site did not start"
asked() { grep -o 'asked for .*' "$work/site.log" | sed 's/^asked for //' | paste -sd ' ' -; }

if ((linux)); then
    # The program's own X window, which openbox frames; the picture is taken with the frame.
    wait_seconds=30
    private_environment
    start_logged program "$program"
    program_pid=$last_pid
    wait_until listening_on "$port" || fail "the program did not start"
    window_shown() {
        alive "$program_pid" || fail "the program ended"
        shot_window=$(window_of "$program_pid")
    }
    wait_until window_shown || fail "the program showed no window titled \"$title\""
else
    boot_wine_prefix
    case ${KESTRANE_SCREENSHOT_WINDOWS:-10} in
        10) "$wine" winecfg -v win10 >/dev/null 2>&1 || fail "winecfg -v win10 failed" ;;
        11) wine_windows_11 ;;
        *) fail "KESTRANE_SCREENSHOT_WINDOWS: 10 or 11, not $KESTRANE_SCREENSHOT_WINDOWS" ;;
    esac
    # Under Wine the program's first start in a fresh prefix, and its first Retrieve List,
    # take seconds, more on a loaded machine.
    wait_seconds=60

    # A Wine desktop a little larger than the window (335 x 366 pixels at 96 dpi), which
    # Wine draws as Windows does, frame and all, on an even background.
    start_logged program env -C "$(dirname "$program")" "$wine" explorer /desktop=kestrane,480x460 kestrane-retriever.exe
    program_pid=$last_pid
    wait_until listening_on "$port" || fail "the program did not start"
    desktop_shown() {
        alive "$program_pid" || fail "the program ended"
        shot_window=$(xdotool search --name '^kestrane - Wine desktop$' 2>/dev/null | head -n1)
        [[ -n $shot_window ]]
    }
    wait_until desktop_shown || fail "no Wine desktop window came"
    client_origin=framed
fi
# The window, drawn: its empty Country list in the picture.
wait_for_lines "$shot_window" countries 0 "the window at start"
xdotool windowactivate --sync "$shot_window" 2>/dev/null || xdotool windowfocus --sync "$shot_window"

# The keyboard, as a user without a mouse: Retrieve List has the focus; Tab, Tab is the
# Country list, Shift+Tab the League list, where Down goes to the next item (the first
# when none is chosen). Down rather than a name's first letters: how letters add up
# depends on how quickly the program takes them. Retrieve List gives up the focus until
# both country pages are listed, so the Tab keys wait for every country of the site to
# show.
xdotool key --delay 100 space
both_asked() { [[ $(asked) == *"/wap.dll?p=more"* ]]; }
wait_until both_asked || fail "Space on Retrieve List: the site was asked for [$(asked)], not both country pages"
wait_for_lines "$shot_window" countries "$(catalogue_countries)" "after Retrieve List"

# The country, by its place in the list: Down country by country, each once the one before
# is chosen and its leagues listed (its page the last league page the site was asked for,
# and the League list showing as many leagues as it has). A key the program takes while
# it still fetches the page of the one before can be undone by it: seen on a loaded
# machine, two quick Downs ended on ENGLAND again.
xdotool key --delay 100 Tab Tab
# Under Wine the first selected item that Qt 6.8's Vista style draws takes the keyboard from
# the window: the style makes a hidden helper window to open the item views' theme on (a
# message-only window made top-level with SetParent), and Wine makes that window the active
# one (tests/wine/reparentfocus.c shows it without Qt; docs/testing.md). A click on the
# window's title bar, once, gives the keyboard back, as a user's would.
given_back=0
give_back_the_keyboard() {
    local corner
    import -window "$shot_window" "$work/desktop.png"
    corner=$(client_corner "$work/desktop.png") || fail "no window in the Wine desktop"
    xdotool mousemove --window "$shot_window" "$((${corner%,*} + client_width / 2))" "$((${corner#*,} - 10))" click 1
}
last_league_page() { grep -o 'asked for /wap.dll?c=.*' "$work/site.log" | tail -n1 | sed 's/.*?c=//'; }
for code in $(catalogue_codes); do
    xdotool key Down
    country_asked() { [[ $(last_league_page) == "$code" ]]; }
    wait_until country_asked || fail "Down to $code: the site was asked for [$(asked)], not for the leagues of $code last"
    wait_for_lines "$shot_window" leagues "$(catalogue_leagues "$code")" "Down to $code, its leagues"
    [[ $code != "$country" ]] || break
    ((linux)) || ((given_back++)) || give_back_the_keyboard
done

# Its first league chosen: the Info frame shows its Name (and Setting).
xdotool key --delay 100 shift+Tab Down
wait_for_lines "$shot_window" name 1 "Shift+Tab, Down on the League list"

mkdir -p "$(dirname "$out")"
if ((linux)); then
    # The window with the frame openbox gave it.
    import -frame -window "$shot_window" "$work/window-framed.png"
    convert "$work/window-framed.png" +repage -strip "$out"
else
    import -window "$shot_window" "$work/desktop.png"
    # The desktop's even background goes; the window stays.
    convert "$work/desktop.png" -trim +repage -strip "$out"
fi

# What the window shows is what it serves: read it once the picture is taken (a read
# changes the Info caption).
served_text "$port"
raw=$served
got=$(iconv -f WINDOWS-1252 -t UTF-8 <<<"$raw" | tr -d '\n')
[[ $got == "$expected" ]] || fail "the program serves [$got], expected [$expected]: the screenshot shows something else"
say "$out: $(identify -format '%wx%h' "$out"), $country chosen ($expected)"
