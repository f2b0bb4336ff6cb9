#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Checks the sources as they stand: every file carries its licence line, the C++ is in the
# project's clang-format style, and the curated clang-tidy checks find nothing.
#
#   lint.sh BUILD_DIR      (a configured build with compile_commands.json, already built)
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build=$(cd "$1" && pwd)
cd "$root"
fail() { echo "lint: FAILED: $*" >&2; exit 1; }

mapfile -t cxx < <(git ls-files '*.cpp' '*.h')
mapfile -t licensed < <(git ls-files '*.cpp' '*.h' '*.h.in' '*.sh' 'CMakeLists.txt' '*/CMakeLists.txt' '*.cmake')

missing=()
for f in "${licensed[@]}"; do
    head -n 5 "$f" | grep -q 'SPDX-License-Identifier: GPL-3.0-or-later' || missing+=("$f")
done
((${#missing[@]} == 0)) || fail "no SPDX-License-Identifier line in: ${missing[*]}"
echo "lint: every source file carries its licence line"

clang-format-14 --dry-run --Werror "${cxx[@]}" || fail "clang-format-14 would change the files above (run: clang-format-14 -i FILE)"
echo "lint: clang-format clean"

[[ -f $build/compile_commands.json ]] || fail "$build has no compile_commands.json"
# Only the project's own sources; moc output and other generated files are not ours.
run-clang-tidy-14 -p "$build" -j "$(nproc)" -quiet "^$root/(src|tests|bench|demo-site|fuzz)/" \
    >"$build/clang-tidy.log" 2>&1 || { grep -E 'warning:|error:' "$build/clang-tidy.log" | sort -u; fail "clang-tidy"; }
echo "lint: clang-tidy clean"
