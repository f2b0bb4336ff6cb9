# SPDX-License-Identifier: GPL-3.0-or-later
# Processes a script starts, waits for and stops. Sourcing this defines these and does
# nothing else:
#   wait_until COMMAND...        tries COMMAND every 0.1 s until it succeeds, for at most
#                                wait_seconds (default 20) of the clock; false after that
#   start_logged NAME COMMAND... COMMAND in the background, its output in work/NAME.log,
#                                its pid in last_pid and in pids
#   alive PID, has_ended PID, stop PID   whether a process runs or has ended; TERM, then KILL
#                                after 5 s
#   wait_for_end PID MESSAGE     waits for a child to end (its status in end_status), or
#                                fails with MESSAGE
#   require_tools TOOL...        fails unless every TOOL is installed
#   private_environment          no proxies, no desktop of the caller's, TMPDIR and
#                                XDG_RUNTIME_DIR (mode 0700, the single-copy lock's) in work/

# Reads /proc with the shell's own read, so that a poll of it (wait_until has_ended) starts
# no process either.
alive() {
    local stat
    [[ $1 =~ ^[0-9]+$ ]] || return 1
    { read -r stat <"/proc/$1/stat"; } 2>/dev/null || return 1
    stat=${stat##*) } # the state follows the command name, which may hold ") " itself
    [[ -n $stat && ${stat%% *} != Z ]]
}

has_ended() { ! alive "$1"; }

# Fails unless every TOOL is on PATH (or is a path to a program).
require_tools() {
    local tool
    for tool in "$@"; do
        command -v "$tool" >/dev/null || fail "$tool is missing (scripts/install-deps.sh installs it)"
    done
}

stop() {
    local pid=$1
    if alive "$pid"; then
        kill -TERM "$pid" 2>/dev/null || true
        wait_seconds=5 wait_until has_ended "$pid" || kill -KILL "$pid" 2>/dev/null || true
    fi
    wait "$pid" 2>/dev/null || true
}

# The bound is the clock's, whatever each try costs: a slow try means fewer tries, not a
# longer wait. Between tries it waits on pause_fd (script_start opens it) where it can, so
# that a poll of a check that starts no process (listening_on, a read -t 0) starts none.
wait_until() {
    local deadline=$((SECONDS + ${wait_seconds:-20})) nothing
    until "$@"; do
        ((SECONDS < deadline)) || return 1
        if [[ -n ${pause_fd:-} ]]; then
            read -r -t 0.1 -u "$pause_fd" nothing || true
        else
            sleep 0.1
        fi
    done
}

start_logged() {
    local name=$1
    shift
    "$@" >"$work/$name.log" 2>&1 &
    last_pid=$!
    pids+=("$last_pid")
}

# Waits for process $1, a child of this script, to end, and puts its exit status in
# end_status; fails with $2 when it still runs after wait_seconds.
wait_for_end() {
    wait_until has_ended "$1" || fail "$2"
    end_status=0
    wait "$1" || end_status=$?
}

private_environment() {
    unset http_proxy https_proxy ftp_proxy all_proxy no_proxy \
          HTTP_PROXY HTTPS_PROXY FTP_PROXY ALL_PROXY NO_PROXY \
          WAYLAND_DISPLAY XAUTHORITY QT_QPA_PLATFORMTHEME QT_STYLE_OVERRIDE
    export TMPDIR="$work/tmp" XDG_RUNTIME_DIR="$work/runtime"
    mkdir -p "$TMPDIR"
    mkdir -p -m 700 "$XDG_RUNTIME_DIR"
}
