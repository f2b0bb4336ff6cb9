#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Fuzzing: builds the libFuzzer targets in fuzz/ with Clang under AddressSanitizer and
# UndefinedBehaviorSanitizer and runs each for a bounded time, all at once. A finding (a
# failed check, a sanitizer report, a crash, a hang or runaway memory) fails the run and
# names the reproducer; replay it with "fuzz_<target> FILE" or "fuzz_<target>_replay FILE".
# Installs nothing: scripts/install-deps.sh brings clang, libclang-rt-14-dev and llvm.
#
#   KESTRANE_FUZZ_SECONDS  run time of each target (default 60)
#
# The build is the fuzz preset's, in build-fuzz/.
set -euo pipefail
# shellcheck source=../lib/facts.sh
source "$(dirname "$0")/../lib/facts.sh"
cd "$root"
build="$root/build-fuzz"
seconds="${KESTRANE_FUZZ_SECONDS:-60}"
targets=(readlinklist codepage selectionmessage)

for tool in clang clang++ llvm-symbolizer; do
    command -v "$tool" >/dev/null || { echo "fuzz: $tool is not installed (scripts/install-deps.sh installs it)" >&2; exit 1; }
done

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j"$jobs" --target "${targets[@]/#/fuzz_}"

# New inputs go to a work corpus in the build folder; the seeds in the repository stay as
# they are. Findings go to findings/<target>/.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:symbolize=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}"
pids=()
for target in "${targets[@]}"; do
    work="$build/fuzz-work/$target" findings="$build/findings/$target"
    rm -rf "$findings"
    mkdir -p "$work" "$findings"
    "$build/fuzz/fuzz_$target" "$work" "$root/fuzz/corpus/$target" \
        -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
        -artifact_prefix="$findings/" -print_final_stats=1 >"$build/findings/$target.log" 2>&1 &
    pids+=($!)
done

failed=0
for i in "${!targets[@]}"; do
    target=${targets[$i]} status=0
    wait "${pids[$i]}" || status=$?
    log="$build/findings/$target.log"
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n1)
    if ((status == 0)) && [[ -z $(find "$build/findings/$target" -type f) ]]; then
        echo "fuzz: $target: no finding in ${runs:-?} runs of ${seconds} s"
        continue
    fi
    failed=1
    echo "fuzz: $target: FINDING (status $status); the end of its log:" >&2
    tail -n 40 "$log" >&2
    for reproducer in "$build/findings/$target"/*; do
        [[ -f $reproducer ]] && echo "fuzz: $target: reproducer: $reproducer (replay: $build/fuzz/fuzz_$target $reproducer)" >&2
    done
done
exit "$failed"
