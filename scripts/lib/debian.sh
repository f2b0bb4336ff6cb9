# SPDX-License-Identifier: GPL-3.0-or-later
# The Debian releases the project builds and is tested on, and the packages that differ
# between them. Sourcing this defines these and does nothing else (scripts/install-deps.sh
# and scripts/ci/debian13.sh source it on its own):
#   debian12, debian13           the two releases' code names
#   dpkg_lock_wait               how long apt waits, in seconds, for a dpkg that someone
#                                else runs (another checkout's test command, say)
#   debian_release_packages CODENAME
#                                the packages that release CODENAME names its own way, one
#                                a line; false for a release other than those two

debian12=bookworm
debian13=trixie
dpkg_lock_wait=600

debian_release_packages() {
    case $1 in
        # clang's runtime (fuzzing links it) is the release's clang's: 14, then 19.
        "$debian12") printf '%s\n' libclang-rt-14-dev libssl3 ;;
        # ... and OpenSSL's library was renamed for the 64-bit time_t.
        "$debian13") printf '%s\n' libclang-rt-19-dev libssl3t64 ;;
        *) return 1 ;;
    esac
}
