#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Makes the README's screenshot: the Windows build of the program under Wine (with the
# fonts-wine fonts, as Windows draws it), filled from the demo site, a league chosen, in a
# Wine desktop of its own so that the window has Windows' own frame.
#
#   bash scripts/screenshot.sh [OUT.png]      (default docs/window.png)
#
# Needs the Linux build (build/, for the demo site) and the Windows folder that
# `cmake --install build-windows` fills (scripts/ci/windows.sh makes both). Uses the fixed
# ports 8480 and 8484: run it where nothing else uses them (or in `unshare -n`).
set -euo pipefail
out=$(realpath -m "${1:-$(dirname "$0")/../docs/window.png}")
LEG=screenshot
# shellcheck source=ci/common.sh
source "$(dirname "$0")/ci/common.sh"

port=$serve_port
readonly country=esp country_keys=esp league_keys=pri
readonly expected="España - Primera División<!>c=esp&l=1"
site_exe=$build/demo-site/kestrane-demo-site
program=$(find "$root/build-windows" -maxdepth 2 -path '*-windows-x86_64/kestrane-retriever.exe' -print -quit 2>/dev/null || true)
[[ -x $site_exe ]] || fail "no demo site at $site_exe (build the Linux tree first: bash scripts/build.sh)"
[[ -n $program ]] || fail "no Windows folder in build-windows/ (bash scripts/ci/windows.sh, or cmake --install build-windows)"
for p in "$site_port" "$port"; do
    if listening_on "$p"; then fail "port $p is in use"; fi
done
export WINEPREFIX="$work/wine" WINEDEBUG=-all WINEDLLOVERRIDES="winemenubuilder.exe=d"
mkdir "$WINEPREFIX"
at_end stop_wineserver

start_desktop
start_logged site "$site_exe" --port "$site_port"
wait_until listening_on "$site_port" || fail "the demo site did not start"
boot_wine_prefix

# A Wine desktop a little larger than the window (335 x 366 pixels at 96 dpi), which Wine
# draws as Windows does, frame and all.
start_logged program env -C "$(dirname "$program")" "$wine" explorer /desktop=kestrane,480x460 kestrane-retriever.exe
wait_until listening_on "$port" || fail "the program did not start"
desktop=$(xdotool search --sync --name '^kestrane - Wine desktop$' | head -n1)
xdotool windowactivate --sync "$desktop" 2>/dev/null || xdotool windowfocus --sync "$desktop"
sleep 2

# The keyboard, as a user without a mouse: Retrieve List has the focus; Tab, Tab is the
# Country list, where typing a name's first letters selects it; Shift+Tab is the League list.
xdotool key --delay 100 space
sleep 2
xdotool key --delay 100 Tab Tab
xdotool type --delay 60 "$country_keys"
sleep 2
xdotool key --delay 100 shift+Tab
xdotool type --delay 60 "$league_keys"
sleep 2

mkdir -p "$(dirname "$out")"
import -window "$desktop" "$work/desktop.png"
# The desktop's even background goes; the window stays.
convert "$work/desktop.png" -trim +repage -strip "$out"

# What the window shows is what it serves: read it once the picture is taken (a read
# changes the Info caption).
exec 3<>"/dev/tcp/127.0.0.1/$port"
raw=
IFS= read -r -t 5 -d '' -u 3 raw || true
exec 3<&-
got=$(iconv -f WINDOWS-1252 -t UTF-8 <<<"$raw" | tr -d '\n')
[[ $got == "$expected" ]] || fail "the program serves [$got], expected [$expected]: the screenshot shows something else"
say "$out: $(identify -format '%wx%h' "$out"), $country chosen ($expected)"
