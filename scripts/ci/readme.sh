#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Holds the README, SECURITY.md and the documents in docs/ to what they say. Every command
# in their indented code blocks must be run by CI as it is written there: the plain ones
# appear word for word in a CI script that runs them (this one, or the leg they belong to),
# and the examples written with a "$ " prompt are run here against the demo site and must
# print what the document shows. SECURITY.md and every document in docs/ are linked from
# the README, and every relative link of the README and the documents leads to a file that
# exists (and, with a "#", to one of that file's headings). Then it runs the demo the README
# starts with: the program on the demo site, a second start while it is open, and a start
# while the site's port is taken; the README's unit tests, its Linux picture and the build for
# another site.
#
# Uses the fixed ports 8480 and 8484 and a display of its own; the build in build/ must be
# there (scripts/build.sh).
set -euo pipefail
# shellcheck source=../lib/all.sh
source "$(dirname "$0")/../lib/all.sh"
own_network "$@" # the fixed ports: a network of its own (scripts/lib/network.sh)
script_start readme

documents=(README.md SECURITY.md docs/*.md)

# --- the documents' code blocks ------------------------------------------------------------
# One block after another, each line of a block as it stands without its four spaces, the
# blocks separated by a line holding only "--". A block is a run of lines indented by four
# spaces after an empty line, outside lists and tables. A block right after a line
# "<!-- not run by CI: REASON -->" is left out (commands for another system, say); the
# skipped blocks go to skipped_blocks instead, so that they are named in the output.
#   blocks FILE [run|skipped]
blocks() {
    awk -v want="${2:-run}" '
        /^    / && (inblock || prev == "" || prev ~ /^<!-- not run by CI: .* -->$/) {
            if (!inblock) { skip = (prev ~ /^<!-- not run by CI/); if ((want == "run") != skip) print "--" }
            inblock = 1
            if ((want == "run") != skip) print substr($0, 5)
            prev = $0; next
        }
        { if ($0 != "") inblock = 0; prev = $0 }
    ' "$1"
}

# The plain commands of FILE: every line of every block without a "$ " prompt.
plain_commands() {
    blocks "$1" | awk '
        $0 == "--" { flush(); next }
        { lines[n++] = $0; if ($0 ~ /^\$ /) prompted = 1 }
        function flush(  i) { if (!prompted) for (i = 0; i < n; i++) if (lines[i] != "") print lines[i]; n = 0; prompted = 0 }
        END { flush() }'
}

ci_scripts=(.ci/run scripts/test.sh scripts/build.sh scripts/ci/*.sh)
commands=0
skipped=0
for doc in "${documents[@]}"; do
    mapfile -t plain < <(plain_commands "$doc")
    for cmd in "${plain[@]}"; do
        grep -qF -- "$cmd" "${ci_scripts[@]}" || fail "$doc's command \"$cmd\" is run by no CI script as it is written"
    done
    commands=$((commands + ${#plain[@]}))
    n=$(blocks "$doc" skipped | grep -vc '^--$' || true)
    if ((n > 0)); then
        reasons=$(grep -o '<!-- not run by CI: .* -->' "$doc" | sed 's/<!-- not run by CI: \(.*\) -->/\1/' | sort -u | paste -sd ';' -)
        say "left out of $doc, as it marks them: $n lines ($reasons)"
        skipped=$((skipped + n))
    fi
done
((commands > 0)) || fail "found no commands in ${documents[*]}"
say "each of the ${#documents[@]} documents' $commands commands is run by CI as it is written"

# --- the documents' links ------------------------------------------------------------------
# The anchors of FILE's headings, as the usual Markdown renderers make them: the heading's
# text in lower case, without punctuation but "-" and "_", its spaces as "-", and a heading
# met before taking "-1", "-2", ... after it.
anchors() {
    LC_ALL=C awk '
        /^#+ / {
            text = tolower($0); sub(/^#+ +/, "", text); slug = ""
            for (i = 1; i <= length(text); i++) {
                c = substr(text, i, 1)
                if (c ~ /[a-z0-9_-]/ || c > "~") slug = slug c
                else if (c == " ") slug = slug "-"
            }
            if (slug in seen) { seen[slug]++; slug = slug "-" seen[slug] } else seen[slug] = 0
            print slug
        }' "$1"
}

# The relative link targets of FILE, one a line (inline links and images; addresses with a
# scheme such as https: are not files of the tree).
relative_links() {
    grep -o '\]([^)]*)' "$1" | sed 's/^](\(.*\))$/\1/; s/ .*//' | grep -v '^[a-z][a-z+.-]*:' || true
}

links=0
declare -A linked_from_readme=()
for doc in "${documents[@]}"; do
    dir=$(dirname "$doc")
    while IFS= read -r target; do
        [[ -n $target ]] || continue
        path=${target%%#*}
        anchor=
        [[ $target == *"#"* ]] && anchor=${target#*#}
        if [[ -z $path ]]; then
            file=$doc
        else
            file=$(realpath -m --relative-to=. "$dir/$path")
        fi
        [[ -e $file ]] || fail "$doc links to $target, and there is no $file"
        if [[ -n $anchor ]]; then
            anchors "$file" | grep -qxF -- "$anchor" || fail "$doc links to $target, and $file has no heading for #$anchor"
        fi
        [[ $doc == README.md ]] && linked_from_readme[$file]=1
        links=$((links + 1))
    done < <(relative_links "$doc")
done
for doc in SECURITY.md docs/*.md; do
    [[ -n ${linked_from_readme[$doc]:-} ]] || fail "README.md does not link to $doc"
done
say "SECURITY.md and every document in docs/ are linked from README.md, and the documents' $links relative links lead to what exists"

# --- the README's quick loop: the unit tests ------------------------------------------------
ctest --preset default -j"$(nproc)" -E '^e2e_' >"$work/unit-tests.log" 2>&1 \
    || { tail -n 40 "$work/unit-tests.log"; fail "the README's unit tests failed"; }
say "the README's unit tests pass ($(grep -o '[0-9]*% tests passed.*' "$work/unit-tests.log" || true))"

# --- the demo, as the README starts it -------------------------------------------------------
for port in "$site_port" "$serve_port"; do
    listening_on "$port" && fail "port $port is taken; stop what holds it first"
done
start_desktop
windows() { timeout 5 wmctrl -l 2>/dev/null | grep -c "$title" || true; }

bash scripts/run-demo.sh >"$work/first.out" 2>&1 &
first=$!
pids+=("$first")
shown() { (($(windows) == 1)) && listening_on "$serve_port"; }
wait_until shown || fail "run-demo.sh showed no window serving on $serve_port: $(cat "$work/first.out")"
say "run-demo.sh starts the demo site and the program"

# Retrieve List has the focus; then the first country and its first league, by keyboard,
# each key once the window shows what it acts on (Retrieve List gives up the focus until
# every country is listed).
window=$(titled_windows | head -n 1)
keys() { xdotool windowfocus --sync "$window" && xdotool key --delay 100 "$@"; }
export PATH="$build/src/companion:$PATH"
keys space
wait_for_lines "$window" countries "$(catalogue_countries)" "Space on Retrieve List"
keys Tab Tab Down
wait_for_lines "$window" leagues "$(catalogue_leagues eng)" "Tab, Tab, Down on the Country list (ENGLAND's leagues)"
keys shift+Tab Down
wait_for_lines "$window" name 1 "Shift+Tab, Down on the League list"
chosen=$(kestrane-selection --wait 5 || true)
[[ $chosen == "England - Premier League"* ]] || fail "chose by keyboard, and the program serves [$chosen], not England's first league"

# The examples with a "$ " prompt print exactly what their document shows after them.
for doc in "${documents[@]}"; do blocks "$doc"; done | awk -v dir="$work" '
    $0 == "--" { inexample = 0; next }
    /^\$ / { n++; inexample = 1; file = sprintf("%s/example%02d", dir, n); print substr($0, 3) > (file ".cmd"); printf "" > (file ".want"); next }
    inexample { print >> (file ".want") }
' || true
examples=0
for cmd_file in "$work"/example*.cmd; do
    [[ -e $cmd_file ]] || continue
    want=${cmd_file%.cmd}.want
    cmd=$(cat "$cmd_file")
    got=$(bash -c "$cmd" 2>&1) || fail "the documents' example \"$cmd\" failed: $got"
    [[ $got == "$(cat "$want")" ]] || fail "the documents' example \"$cmd\" printed
$got
where the document shows
$(cat "$want")"
    examples=$((examples + 1))
done
((examples > 0)) || fail "found no examples in ${documents[*]}"
say "each of the documents' $examples examples prints what the document shows"

# A second run while the first is open: the program's box says it is running, and nothing
# is printed on the terminal.
bash scripts/run-demo.sh >"$work/second.out" 2>&1 &
second=$!
pids+=("$second")
boxed() { (($(windows) == 2)); }
wait_until boxed || fail "a second run-demo.sh showed no \"already running\" box: $(cat "$work/second.out")"
box=$(titled_windows | grep -vx "$window" | head -n 1)
xdotool windowfocus --sync "$box" key Return
wait_for_end "$second" "the second run-demo.sh still runs after Return on its box"
((end_status == 0)) || fail "the second run-demo.sh ended with status $end_status"
[[ ! -s $work/second.out ]] || fail "the second run-demo.sh printed: $(cat "$work/second.out")"
say "a second run-demo.sh shows the box, prints nothing and ends with status 0"

# The first ends with status 0 when its window is closed, and its demo site goes with it.
timeout 5 wmctrl -c "$title"
wait_for_end "$first" "run-demo.sh still runs after its window was closed"
((end_status == 0)) || fail "run-demo.sh ended with status $end_status after the window was closed: $(cat "$work/first.out")"
site_gone() { ! listening_on "$site_port"; }
wait_until site_gone || fail "the demo site still listens after run-demo.sh ended"
say "closing the window ends run-demo.sh with status 0 and stops the demo site"

# With the demo site's port taken, run-demo.sh says so in one line and starts no program,
# although the site of the first run above left "serving on ..." in the site's output file.
start_logged holder nc -l 127.0.0.1 "$site_port"
holder=$last_pid
wait_until listening_on "$site_port" || fail "could not take port $site_port for the test"
# Its trace goes to a log of its own (shown if this fails), not into what it prints.
exec {busy_trace}>"$work/busy-trace.log"
BASH_XTRACEFD=$busy_trace bash -x scripts/run-demo.sh >"$work/busy.out" 2>&1 &
busy=$!
pids+=("$busy")
exec {busy_trace}>&-
# It ends, or it has started the program, which then serves.
busy_settled() { has_ended "$busy" || listening_on "$serve_port"; }
wait_seconds=60 wait_until busy_settled || fail "run-demo.sh still ran 60 s after it started with the site's port taken: $(cat "$work/busy.out")"
listening_on "$serve_port" && fail "run-demo.sh started the program although the site could not start: $(cat "$work/busy.out")"
status=0
wait "$busy" || status=$?
((status != 0)) || fail "run-demo.sh ended with status 0 while the site's port was taken"
grep -q '^run-demo: ' "$work/busy.out" || fail "run-demo.sh did not say why it stopped: $(cat "$work/busy.out")"
(($(wc -l <"$work/busy.out") == 1)) || fail "run-demo.sh printed more than one line: $(cat "$work/busy.out")"
say "with port $site_port taken, run-demo.sh says so in one line ($(cat "$work/busy.out")) and exits $status"
stop "$holder"

# With no display, run-demo.sh says so in one line and stops before it installs, builds or
# starts anything; it never waits on a window nobody can see.
status=0
env -u DISPLAY -u WAYLAND_DISPLAY -u KESTRANE_DEMO_UNSEEN timeout 60 bash scripts/run-demo.sh >"$work/nodisplay.out" 2>&1 || status=$?
((status == 1)) || fail "run-demo.sh with no display ended with status $status, expected 1: $(cat "$work/nodisplay.out")"
[[ $(wc -l <"$work/nodisplay.out") == 1 ]] && grep -q '^run-demo: no display' "$work/nodisplay.out" ||
    fail "run-demo.sh with no display did not say so in one line: $(cat "$work/nodisplay.out")"
listening_on "$site_port" && fail "run-demo.sh with no display left the demo site running"
say "with no display, run-demo.sh says so in one line ($(cat "$work/nodisplay.out")) and exits $status"

# --- the README's Linux picture, made again ---------------------------------------------------
# As docs/windows.md says, into the run's folder (docs/window-linux.png is the committed one;
# the Windows leg makes the Windows picture). It brings its own display.
bash scripts/screenshot.sh --linux "$work/window-linux.png" >"$work/screenshot.log" 2>&1 \
    || { cat "$work/screenshot.log"; fail "scripts/screenshot.sh --linux failed"; }
say "the README's Linux picture made again: $(tail -n 1 "$work/screenshot.log")"

# --- building for another site, as docs/building.md shows it --------------------------------
rm -rf build-site
export CMAKE_BUILD_PARALLEL_LEVEL=$jobs
{
    cmake -S . -B build-site -DSCORE_SITE_BASE=https://scores.example.net -DKESTRANE_BUILD_TESTS=OFF
    cmake --build build-site
} >"$work/site-build.log" 2>&1 || { tail -n 30 "$work/site-build.log"; fail "docs/building.md's build for another site failed"; }
grep -q 'https://scores.example.net' build-site/src/app/kestrane-retriever \
    || fail "the program built for https://scores.example.net does not hold that address"
# Its desktop entry and manual page are the sources' own: no word of the demo site, which
# those of the demo build in build/ have (packaging/CMakeLists.txt).
cmp -s packaging/kestrane-retriever.desktop build-site/packaging/kestrane-retriever.desktop \
    && cmp -s packaging/man/kestrane-retriever.1 build-site/packaging/man/kestrane-retriever.1 \
    || fail "the build for another site changed its desktop entry or manual page"
grep -q '^Comment=.*(start kestrane-demo-site first)' build/packaging/kestrane-retriever.desktop \
    && grep -q '^\.SS The demo score site$' build/packaging/man/kestrane-retriever.1 \
    || fail "the demo build's desktop entry or manual page does not say the demo site must be running"
rm -rf build-site
say "docs/building.md's build for another site makes a program for https://scores.example.net; only the demo build's desktop entry and manual page speak of the demo site"
