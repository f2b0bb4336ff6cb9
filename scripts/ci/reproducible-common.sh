# SPDX-License-Identifier: GPL-3.0-or-later
# What the two reproducibility checks share: scripts/ci/reproducible.sh (the Debian package)
# and scripts/ci/windows-reproducible.sh (the Windows zip and installer) each build their
# artefacts a second time, from a copy of the tree elsewhere and otherwise, and compare
# them with the first build's. Sourced after scripts/lib/all.sh and script_start (it uses
# say, fail, work and jobs). Gives these helpers:
#   source_date_of BUILD         the source date (seconds) build folder BUILD was configured
#                                with, as its packages carry it
#   second_tree TOP DATE         copies the tree to $copy (TOP/some/other/path/kestrane):
#                                the files git would commit, as they are in the working
#                                tree, and new ones it does not ignore, without the history
#                                (a tree without history: its files, but for build folders);
#                                gives TOP to the other user, and checks that the variations
#                                hold there; DATE is the second build's SOURCE_DATE_EPOCH
#   varied COMMAND...            COMMAND in $copy, with the variations and that date
#   compare_artefacts NAME FIRST SECOND
#                                the same bytes (says so), or diffoscope's account of the
#                                difference: its start shown, the whole in work/; returns 1
# The variations, one of each: another user (nobody, when this runs as root; another user
# cannot switch users and builds as itself), umask 0077, the clock 400 days ahead (over a
# year: libfaketime), a time zone 14 hours east of UTC (12 west when this run is already
# there; named in POSIX form so that it needs no tzdata) and a locale whose character set
# is another than this run's (C, plain ASCII, under a UTF-8 locale, else C.UTF-8).

require_tools diffoscope faketime
[[ ! -e $root/.git ]] || require_tools git

other_uid=65534 other_gid=65534
later_days=400
if [[ $(date +%z) == +1400 ]]; then other_tz=UTC+12 other_zone=-1200; else other_tz=UTC-14 other_zone=+1400; fi
own_charmap=$(locale charmap 2>/dev/null)
if [[ $own_charmap == UTF-8 ]]; then other_locale=C; else other_locale=C.UTF-8; fi
as_other=()
other_user="$(id -un) (not root: the same user)"
if ((EUID == 0)); then
    as_other=(setpriv --reuid="$other_uid" --regid="$other_gid" --clear-groups)
    other_user="uid $other_uid (nobody)"
fi
variations="$other_user, umask 0077, the clock $later_days days ahead, TZ=$other_tz, LC_ALL=$other_locale"

source_date_of() {
    local date
    date=$(cpack_setting "$1" CPACK_KESTRANE_SOURCE_DATE_EPOCH)
    [[ $date =~ ^[0-9]+$ ]] || fail "$1/CPackConfig.cmake names no CPACK_KESTRANE_SOURCE_DATE_EPOCH (is $1 configured?)"
    echo "$date"
}

second_tree() {
    local top=$1 file seen seen_uid seen_umask seen_clock seen_zone seen_locale seen_charmap seen_access
    varied_date=$2
    [[ $varied_date =~ ^[0-9]+$ ]] || fail "the second build's source date is \"$varied_date\", not seconds"
    copy=$top/some/other/path/kestrane varied_home=$top/home
    rm -rf "$top"
    mkdir -p "$copy" "$varied_home"
    # Tracked files as they are in the working tree (one deleted there is left out), and
    # new ones git does not ignore; a checkout another user owns is read all the same.
    # A tree that is itself a copy without history (the Debian 13 leg's, of the files git
    # would commit) is copied whole, but for its build folders.
    if [[ -e $root/.git ]]; then
        git -c safe.directory="$root" -C "$root" ls-files -z --cached --others --exclude-standard >"$work/files" \
            || fail "git ls-files names no files: this check copies a git checkout"
    else
        (cd "$root" && find . \( -path ./build -o -path './build-*' \) -prune -o \( -type f -o -type l \) -printf '%P\0') >"$work/files"
    fi
    while IFS= read -r -d '' file; do
        if [[ -e $root/$file || -L $root/$file ]]; then printf '%s\0' "$file"; fi
    done <"$work/files" | tar -C "$root" --null --files-from=- -c | tar -x -C "$copy" \
        || fail "copying the tree to $copy"
    [[ -f $copy/CMakeLists.txt && ! -e $copy/.git ]] || fail "the copy of the tree in $copy is incomplete"
    if ((${#as_other[@]})); then
        chown -R "$other_uid:$other_gid" "$top"
        "${as_other[@]}" test -x "$top" \
            || fail "uid $other_uid cannot reach $top: a folder above it does not let others pass (o+x)"
    fi

    # The variations hold in the copy, as the second build's programs see them.
    seen=$(varied bash -c 'echo "$(id -u) $(umask) $(date +%s) $(date +%z) $LC_ALL $(locale charmap)" \
        "$([[ -w $PWD ]] && echo writable || echo read-only)"')
    read -r seen_uid seen_umask seen_clock seen_zone seen_locale seen_charmap seen_access <<<"$seen"
    [[ $seen_uid == "$( ((${#as_other[@]})) && echo "$other_uid" || id -u)" && $seen_umask == 0077 &&
       $seen_zone == "$other_zone" && $seen_locale == "$other_locale" && $seen_charmap != "$own_charmap" &&
       $seen_access == writable ]] &&
        ((seen_clock > $(date +%s) + (later_days - 1) * 86400)) ||
        fail "the second build would run with uid, umask, clock, zone, locale, character set, the copy: $seen (this run's: $(id -u) $(umask) $(date +%s) $(date +%z) ${LC_ALL:-} $own_charmap)"
    say "second build in $copy: $variations, SOURCE_DATE_EPOCH=$varied_date"
}

varied() {
    (cd "$copy" && umask 0077 && exec "${as_other[@]}" \
        env -u LANGUAGE HOME="$varied_home" TZ="$other_tz" LC_ALL="$other_locale" LANG="$other_locale" \
            SOURCE_DATE_EPOCH="$varied_date" CMAKE_BUILD_PARALLEL_LEVEL="$jobs" \
            faketime -f "+${later_days}d" "$@")
}

# diffoscope does not disassemble Windows programs and DLLs (minutes for libstdc++-6.dll and
# Qt's; it names the command it would run without the file, so the DLLs cannot be told from
# the two small programs: windows-reproducible.sh shows how their PE headers differ), still
# disassembles the ELF programs of the .deb, and gives up after five minutes. The report
# shown starts with the tree of what differs, then as much of the detail as fits in 300 lines.
compare_artefacts() {
    local name=$1 first=$2 second=$3 report status=0
    [[ -f $first ]] || fail "$name: the first build made no $first"
    [[ -f $second ]] || fail "$name: the second build made no $second"
    if cmp -s "$first" "$second"; then
        say "$name: the same $(stat -c %s "$first") bytes from both builds, sha256 $(sha256sum <"$first" | cut -d' ' -f1)"
        return 0
    fi
    report="$work/$name.diffoscope.txt"
    timeout 300 diffoscope --no-progress --text "$report" --exclude-command '^objdump --all-headers --disassemble-all ' \
        "$first" "$second" >"$work/$name.diffoscope.log" 2>&1 || status=$?
    say "$name differs between $first and $second; diffoscope's account (the whole of it: $report):"
    case $status in
        1) ;;
        124) say "(diffoscope gave up after five minutes: the account is cut short)" ;;
        *) say "(diffoscope ended with status $status:)"; tail -n 20 "$work/$name.diffoscope.log" ;;
    esac
    grep -E '^[│ ]*[├└]── ' "$report" | head -n 60 || true
    echo "..."
    head -n 300 "$report" || true
    return 1
}
