#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs, on Debian 12 or 13 (run as root), the packages of the release it runs on:
#
#   bash scripts/install-deps.sh            what building and running the program need and
#                                           what the tests add (the test command's)
#   bash scripts/install-deps.sh program    what building and running the program, its
#                                           companion and the demo site need, and no more
#                                           (scripts/run-demo.sh's)
#
# The lists are scripts/lib/debian.sh's.
set -euo pipefail
# shellcheck source=lib/debian.sh
source "$(dirname "$0")/lib/debian.sh"
kinds=(program tests)
case ${1-} in
    "") ;;
    program) kinds=(program) ;;
    *) echo "usage: $0 [program]" >&2; exit 2 ;;
esac
# shellcheck source=/dev/null
release=$(. /etc/os-release 2>/dev/null; echo "${VERSION_CODENAME:-}")
packages=()
for kind in "${kinds[@]}"; do
    list=$(debian_packages "$kind" "$release") || {
        echo "install-deps.sh: Debian 12 ($debian12) or 13 ($debian13) only, not \"$release\" (/etc/os-release)" >&2
        exit 1
    }
    mapfile -t -O "${#packages[@]}" packages <<<"$list"
done

# Two test commands started at once on one machine install one after the other: the
# second waits here, then finds what the first installed. apt itself waits for a dpkg
# that someone else runs rather than giving up.
exec {install_lock}>/var/lock/kestrane-install-deps.lock
flock "$install_lock"
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
    export DEBIAN_FRONTEND=noninteractive
    apt-get -o DPkg::Lock::Timeout="$dpkg_lock_wait" update
    apt-get -o DPkg::Lock::Timeout="$dpkg_lock_wait" install -y --no-install-recommends "${missing[@]}"
fi
