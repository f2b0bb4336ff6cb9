# SPDX-License-Identifier: GPL-3.0-or-later
# A script's run: its start, its lines and its end. Sourcing this defines these and does
# nothing else; the run starts when the script calls script_start:
#   script_start LEG        goes to the top of the tree, makes work (a folder of the run's
#                           own: removed at the end, kept and named when the run fails and
#                           left something there), and has the end run on exit; LEG is the
#                           name the run's lines start with
#   say, fail               a line of the run; fail ends it, showing the logs in work/ (and
#                           the screen, when there is a display)
#   at_end COMMAND...       run COMMAND at the end, before the processes are stopped
#   pids                    processes stopped at the end, the last started first
# (scripts/lib/process.sh stops them.)

LEG=${LEG:-script}
pids=()
end_commands=()

say() { echo "$LEG: $*"; }

fail() {
    echo "$LEG: FAILED: $*" >&2
    [[ -n ${work:-} ]] || exit 1
    if [[ -n ${DISPLAY:-} ]] && command -v import >/dev/null; then
        import -window root "$work/failure.png" 2>/dev/null && echo "$LEG: the screen at the failure: $work/failure.png" >&2
    fi
    local log
    for log in "$work"/*.log; do
        [[ -s $log ]] || continue
        echo "--- $(basename "$log")" >&2
        tail -n 20 "$log" >&2
    done
    exit 1
}

at_end() {
    local command
    printf -v command '%q ' "$@"
    end_commands+=("$command")
}

cleanup() {
    local status=$? i
    for ((i = 0; i < ${#end_commands[@]}; i++)); do eval "${end_commands[i]}" || true; done
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do stop "${pids[i]}"; done
    if ((status != 0)) && [[ -n $(ls -A "$work") ]]; then
        echo "$LEG: logs kept in $work" >&2
    else
        rm -rf "$work"
    fi
}

script_start() {
    LEG=${1:?usage: script_start LEG}
    cd "$root"
    work=$(mktemp -d "${TMPDIR:-/tmp}/kestrane-$LEG.XXXXXX")
    # A pipe nothing is ever written to: a read on it with a time-out is a pause that starts
    # no process (wait_until). Its name goes at once; the descriptor stays.
    mkfifo "$work/pause"
    exec {pause_fd}<>"$work/pause"
    rm "$work/pause"
    trap cleanup EXIT
    trap 'exit 130' INT TERM
}
