#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The scripts' display (start_xvfb, through on_xvfb.sh) started again when Xvfb ends before
# it names its display, as it was seen to under full load ("Failed to activate virtual core
# keyboard"), and only that: an Xvfb on PATH that ends so on its first N starts stands in for
# the real one, which it then runs.
#   - ending so twice: the display comes on the third start, saying so twice, and the
#     program runs once;
#   - ending so three times: on_xvfb.sh fails, having started Xvfb three times, and the
#     program never runs;
#   - a program that fails, on a display that started at once: it ran once, its status is
#     on_xvfb.sh's.
#
# Exits 77 (skipped) when Xvfb is missing.
set -euo pipefail
real=$(command -v Xvfb) || { echo "xvfb_started_again: skipped, Xvfb is not installed"; exit 77; }
here=$(dirname "$(realpath "${BASH_SOURCE[0]}")")
fake=$(mktemp -d "${TMPDIR:-/tmp}/xvfb-started-again.XXXXXX")
trap 'rm -rf "$fake"' EXIT

cat >"$fake/Xvfb" <<FAKE
#!/usr/bin/env bash
starts=\$((\$(cat "$fake/starts" 2>/dev/null || echo 0) + 1))
echo "\$starts" >"$fake/starts"
if ((starts <= \$FAKE_XVFB_ENDS)); then
    echo "XKB: Failed to compile keymap"
    echo "(EE) Fatal server error: (EE) Failed to activate virtual core keyboard: 2(EE)"
    exit 1
fi
exec "$real" "\$@"
FAKE
cat >"$fake/program" <<PROGRAM
#!/usr/bin/env bash
echo run >>"$fake/runs"
[[ -n \$DISPLAY ]] || exit 9
exit "\$PROGRAM_STATUS"
PROGRAM
chmod +x "$fake/Xvfb" "$fake/program"

failed=0
# ends STATUS_OF_PROGRAM -> expected status, starts of Xvfb, runs of the program, lines said
try() {
    local ends=$1 program_status=$2 want_status=$3 want_starts=$4 want_runs=$5 want_said=$6
    local status=0 out starts runs said line
    rm -f "$fake/starts" "$fake/runs"
    out=$(FAKE_XVFB_ENDS=$ends PROGRAM_STATUS=$program_status PATH="$fake:$PATH" \
        bash "$here/on_xvfb.sh" "$fake/program" 2>&1) || status=$?
    starts=$(cat "$fake/starts" 2>/dev/null || echo 0)
    runs=0
    [[ ! -f $fake/runs ]] || runs=$(wc -l <"$fake/runs")
    said=$(grep -c "Xvfb ended while it started (" <<<"$out" || true)
    if [[ $status != "$want_status" || $starts != "$want_starts" || $runs != "$want_runs" || $said != "$want_said" ]]; then
        echo "FAILED: Xvfb ending on its first $ends starts, a program with status $program_status:"
        echo "  status $status, Xvfb started $starts times, the program ran $runs times, $said restarts said;"
        echo "  expected status $want_status, $want_starts starts, $want_runs runs, $want_said said. It showed:"
        while IFS= read -r line; do echo "    $line"; done <<<"$out"
        failed=1
    fi
    # Logs that a failing run kept.
    sed -n 's/^.*logs kept in //p' <<<"$out" | while read -r kept; do
        [[ $kept == "${TMPDIR:-/tmp}"/kestrane-* ]] && rm -rf "$kept"
    done
}
try 2 0 0 3 1 2
try 3 0 1 3 0 2
try 0 5 5 1 1 0
((failed == 0)) && echo "xvfb_started_again: passed"
exit "$failed"
