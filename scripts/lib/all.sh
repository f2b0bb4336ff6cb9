# SPDX-License-Identifier: GPL-3.0-or-later
# The helpers every script that starts programs shares: the CI legs, the end-to-end tests,
# the demo and the screenshot. Sourcing this file gives the whole library and does nothing
# else; a script then starts its run with script_start LEG (script.sh), which goes to the
# top of the tree, makes the run's work folder and has the run's end cleaned up:
#
#   source "$(dirname "$0")/../lib/all.sh"     (from scripts/ci/)
#   script_start https
#
#   facts.sh     root, build, jobs, the program's fixed ports (site_port, serve_port), its
#                window's title, the demo site's catalogue
#   script.sh    script_start; say, fail, at_end; work, pids
#   process.sh   wait_until, start_logged, alive, has_ended, stop, wait_for_end,
#                require_tools, private_environment
#   network.sh   listening_on, selection_connect, served_text, hex
#   x11.sh       start_xvfb, start_window_manager, start_desktop, titled_windows,
#                window_of, already_running_box, dismiss_box
#   wayland.sh   start_weston, start_wayland_desktop: a headless Wayland session and the
#                accessibility bus; start_sway: a headless sway, to close the window
#   window.sh    what the program's window shows, from its pixels: shows_lines,
#                wait_for_lines, caption_width
#   wine.sh      wine, wineserver, stop_wineserver, wine_fonts, boot_wine_prefix,
#                wine_trust_test_ca, version_string
# Each file says what it gives; one may be sourced on its own (scripts/wine-emulator.sh
# takes wine.sh alone). The two reproducibility checks source scripts/ci/reproducible-common.sh
# after script_start, and the scripts that build for Windows scripts/ci/windows-qt.sh.

# shellcheck source=facts.sh
source "$(dirname "${BASH_SOURCE[0]}")/facts.sh" || return 1
# shellcheck source=script.sh
source "$(dirname "${BASH_SOURCE[0]}")/script.sh"
# shellcheck source=process.sh
source "$(dirname "${BASH_SOURCE[0]}")/process.sh"
# shellcheck source=network.sh
source "$(dirname "${BASH_SOURCE[0]}")/network.sh"
# shellcheck source=x11.sh
source "$(dirname "${BASH_SOURCE[0]}")/x11.sh"
# shellcheck source=wayland.sh
source "$(dirname "${BASH_SOURCE[0]}")/wayland.sh"
# shellcheck source=window.sh
source "$(dirname "${BASH_SOURCE[0]}")/window.sh"
# shellcheck source=wine.sh
source "$(dirname "${BASH_SOURCE[0]}")/wine.sh"
