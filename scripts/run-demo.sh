#!/usr/bin/env bash
# Installs, builds, starts the demo score site and then the program; stops the site when
# the program ends.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${KESTRANE_BUILD_DIR:-$root/build}"
bash "$root/scripts/install-deps.sh"
bash "$root/scripts/build.sh"

"$build/demo-site/kestrane-demo-site" &
site=$!
trap 'kill "$site" 2>/dev/null; wait "$site" 2>/dev/null || true' EXIT

program="$build/src/app/kestrane-retriever"
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
    echo "run-demo: no display found; starting the program under Xvfb (nothing will be visible)" >&2
    xvfb-run -a "$program"
else
    "$program"
fi
