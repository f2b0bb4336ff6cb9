# SPDX-License-Identifier: GPL-3.0-or-later
# What the CI legs that start programs share; sourced, with LEG set to the leg's name.
# Gives root (and goes there), build (build/), work (a folder removed at the end), pids
# (killed at the end), say, fail, wait_until, listening_on, start_desktop and wine_fonts.

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "$root"
build="$root/build"
work=$(mktemp -d)
pids=()
cleanup() {
    local pid
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
say() { echo "$LEG: $*"; }
fail() { echo "$LEG: FAILED: $*" >&2; exit 1; }

# Tries "$@" every 0.1 s for up to 20 s.
wait_until() {
    local i
    for i in $(seq 200); do "$@" && return 0; sleep 0.1; done
    return 1
}

# True when something listens on TCP port $1 on any local address.
listening_on() {
    local hex
    printf -v hex '%04X' "$1"
    awk -v port="$hex" 'FNR > 1 && $4 == "0A" && toupper(substr($2, length($2) - 3)) == port { found = 1 }
                        END { exit !found }' /proc/net/tcp /proc/net/tcp6 2>/dev/null
}

# A desktop of the leg's own: Xvfb on a free display with the openbox window manager (so
# that a window can be closed as a user closes it), a private runtime folder (where the
# program's single-copy lock lives), and Qt on X11.
start_desktop() {
    export XDG_RUNTIME_DIR="$work/runtime" QT_QPA_PLATFORM=xcb
    mkdir -m 700 "$XDG_RUNTIME_DIR"
    unset WAYLAND_DISPLAY
    Xvfb -displayfd 4 -screen 0 1024x768x24 -nolisten tcp 4>"$work/display" >/dev/null 2>&1 &
    pids+=($!)
    wait_until test -s "$work/display" || fail "Xvfb did not start"
    export DISPLAY=":$(tr -dc 0-9 <"$work/display")"
    openbox >"$work/openbox.log" 2>&1 &
    pids+=($!)
    wait_until timeout 5 wmctrl -m >/dev/null 2>&1 || fail "the window manager did not start: $(cat "$work/openbox.log")"
}

# Wine's own fonts (Debian's fonts-wine) in the Wine prefix's C:\windows\Fonts, where
# Windows keeps its fonts: Tahoma, which the interface font "MS Shell Dlg" maps to, and
# Marlett, which draws the title bar's buttons. Debian 12's Wine 8 looks for them in
# /usr/share/fonts instead of /usr/share/wine/fonts and so, without this, draws the window
# in a serif stand-in, wider than Tahoma. Run it after wineboot, with WINEPREFIX set.
wine_fonts() {
    local fonts=/usr/share/wine/fonts
    [[ -f $fonts/tahoma.ttf ]] || fail "no Tahoma in $fonts (apt-get install fonts-wine)"
    cp "$fonts"/*.ttf "${WINEPREFIX:?}/drive_c/windows/Fonts/"
}
