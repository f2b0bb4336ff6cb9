#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs a test program on an X display of its own (Xvfb, with no window manager: the test
# brings its own), on Qt's xcb platform, and ends with the program's status.
#
#   on_xvfb.sh PROGRAM [ARGUMENT...]
#
# Exits 77 (skipped) when Xvfb is missing.
set -euo pipefail

(($# >= 1)) || { echo "usage: $0 PROGRAM [ARGUMENT...]" >&2; exit 2; }
program=$1
shift
[[ -x $program ]] || { echo "on-xvfb: not an executable: $program" >&2; exit 1; }
command -v Xvfb >/dev/null || { echo "on-xvfb: skipped, Xvfb is not installed"; exit 77; }

program=$(realpath "$program")
# shellcheck source=../../../scripts/lib/all.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../../scripts/lib/all.sh"
script_start "$(basename "$program")"

private_environment
export QT_QPA_PLATFORM=xcb QT_LOGGING_RULES='qt.qpa.*=false'
start_xvfb
"$program" "$@"
