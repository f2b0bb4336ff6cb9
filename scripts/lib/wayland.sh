# SPDX-License-Identifier: GPL-3.0-or-later
# A Wayland session of the run's own: Debian's weston on its headless backend, which has
# no input devices and shows nothing, and the accessibility bus through which a script
# reads and drives the program's window there (tests/app/atspi.py). Sourcing this defines
# these and does nothing else:
#   start_weston                 weston, headless, on a socket in XDG_RUNTIME_DIR once it
#                                takes connections; exports WAYLAND_DISPLAY, its pid in
#                                weston_pid (stop it: the session's end)
#   start_wayland_desktop        a session bus with the accessibility bus on it, then weston;
#                                Qt on its wayland platform, its accessibility on, no DISPLAY
#   start_sway                   Debian's sway on wlroots' headless backend (no GPU, no input
#                                devices), on a configuration of its own, once it takes
#                                connections; exports WAYLAND_DISPLAY (a path) and SWAYSOCK,
#                                its pid in sway_pid. Its swaymsg closes a window as a
#                                desktop's close button does: the xdg_toplevel close

start_weston() {
    local socket=wayland-kestrane
    rm -f "$XDG_RUNTIME_DIR/$socket" "$XDG_RUNTIME_DIR/$socket.lock"
    start_logged weston weston --backend=headless-backend.so --socket="$socket" --idle-time=0 \
        --width=1024 --height=768
    weston_pid=$last_pid
    weston_listens() { [[ -S $XDG_RUNTIME_DIR/$socket ]] || { alive "$weston_pid" || fail "weston ended: $(tail -n 5 "$work/weston.log")"; false; }; }
    wait_until weston_listens || fail "weston made no socket"
    export WAYLAND_DISPLAY=$socket
}

start_wayland_desktop() {
    [[ -n ${XDG_RUNTIME_DIR:-} && -d $XDG_RUNTIME_DIR ]] || fail "start_wayland_desktop needs XDG_RUNTIME_DIR (private_environment)"
    unset DISPLAY XAUTHORITY
    export DBUS_SESSION_BUS_ADDRESS="unix:path=$XDG_RUNTIME_DIR/bus"
    start_logged session-bus dbus-daemon --session --address="$DBUS_SESSION_BUS_ADDRESS" --nofork --nopidfile
    local bus=$last_pid
    bus_up() { [[ -S $XDG_RUNTIME_DIR/bus ]] || { alive "$bus" || fail "the session bus ended: $(cat "$work/session-bus.log")"; false; }; }
    wait_until bus_up || fail "the session bus did not start"
    # The accessibility bus, started through the session bus, before the program: Qt looks
    # for it as it starts.
    timeout 20 dbus-send --session --dest=org.a11y.Bus --print-reply /org/a11y/bus org.a11y.Bus.GetAddress \
        >"$work/a11y-bus.log" 2>&1 || fail "the accessibility bus did not start: $(cat "$work/a11y-bus.log")"
    export QT_QPA_PLATFORM=wayland QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
    start_weston
}

# Sway refuses to start as root (it would keep root's rights), so under root it runs as
# nobody, in a folder of the work folder that nobody owns: its sockets and the lock. The
# program keeps the run's own XDG_RUNTIME_DIR (its single-copy lock); it reaches sway's
# socket by its path.
start_sway() {
    local dir=$work/sway as=()
    mkdir -m 700 "$dir"
    printf '%s\n' "# the run's own: no bar, no Xwayland, nothing started" "xwayland disable" >"$dir/config"
    if ((EUID == 0)); then
        chmod o+x "$work"
        chown 65534:65534 "$dir"
        as=(setpriv --reuid=65534 --regid=65534 --clear-groups)
    fi
    # pixman: wlroots draws in memory (Debian 12's 0.15 and 13's 0.18 both have it)
    start_logged sway env -u WAYLAND_DISPLAY -u DISPLAY -u SWAYSOCK XDG_RUNTIME_DIR="$dir" HOME="$dir" \
        WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman "${as[@]}" sway -c "$dir/config"
    sway_pid=$last_pid
    local displays=() sockets=()
    sway_listens() {
        displays=("$dir"/wayland-[0-9]) sockets=("$dir"/sway-ipc.*.sock)
        [[ -S ${displays[0]} && -S ${sockets[0]} ]] || { alive "$sway_pid" || fail "sway ended: $(tail -n 5 "$work/sway.log")"; false; }
    }
    wait_until sway_listens || fail "sway made no sockets: $(tail -n 5 "$work/sway.log")"
    export WAYLAND_DISPLAY=${displays[0]} SWAYSOCK=${sockets[0]}
}
