#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Checks what a packager gets: the install tree (desktop entry and metainfo validated, the
# demo site finding its catalogue from where it is installed), the Debian package (built
# with cpack, checked with lintian), and the installed package's start-up smoke test.
#
# Runs docs/packaging.md's install and package commands as they are written there, from the top
# of the tree, on the build in build/ (scripts/build.sh). Installs the package on this
# machine for the smoke test and removes it afterwards, holding a lock meanwhile so that
# another checkout's run waits for it. The smoke test's ports are in a network of its own.
set -euo pipefail
# shellcheck source=../lib/all.sh
source "$(dirname "$0")/../lib/all.sh"
# shellcheck source=../lib/debian.sh
source "$(dirname "$0")/../lib/debian.sh"
own_network "$@" # the fixed ports: a network of its own (scripts/lib/network.sh)
script_start package

# The bytes a companion gets from the program, as hex, read by the installed companion.
selection_hex() { /usr/bin/kestrane-selection --raw --wait "$selection_wait_seconds" | od -An -tx1 | tr -d ' \n'; }

# --- the install tree --------------------------------------------------------------------
# As a user installs it for themself (HOME is a folder of the test's own here): docs/packaging.md's
# command, then the files where a desktop looks for them.
(
    export HOME="$work/home"
    mkdir -p "$HOME"
    cmake --install build --prefix ~/.local >/dev/null
    for f in bin/kestrane-retriever bin/kestrane-selection share/applications/kestrane-retriever.desktop \
             share/icons/hicolor/48x48/apps/kestrane-retriever.png; do
        [[ -e $HOME/.local/$f ]] || fail "cmake --install build --prefix ~/.local put no ~/.local/$f"
    done
)
say "cmake --install build --prefix ~/.local installs for the user"

stage="$work/stage"
DESTDIR="$stage" cmake --install "$build" --prefix /usr >/dev/null
for f in usr/bin/kestrane-retriever usr/bin/kestrane-selection usr/bin/kestrane-demo-site \
         usr/share/kestrane-demo-site/catalogue.txt \
         usr/share/applications/kestrane-retriever.desktop \
         usr/share/metainfo/org.kestrane.retriever.metainfo.xml \
         usr/share/icons/hicolor/32x32/apps/kestrane-retriever.png \
         usr/share/icons/hicolor/48x48/apps/kestrane-retriever.png \
         usr/share/icons/hicolor/128x128/apps/kestrane-retriever.png \
         usr/share/icons/hicolor/scalable/apps/kestrane-retriever.svg \
         usr/share/man/man1/kestrane-retriever.1.gz usr/share/man/man1/kestrane-selection.1.gz \
         usr/share/doc/kestrane-retriever/copyright \
         usr/share/doc/kestrane-retriever/changelog.gz; do
    [[ -e $stage/$f ]] || fail "the install tree lacks /$f"
done
desktop-file-validate "$stage/usr/share/applications/kestrane-retriever.desktop"
appstreamcli validate --no-net "$stage/usr/share/metainfo/org.kestrane.retriever.metainfo.xml"
say "install tree complete; desktop entry and metainfo valid"

# The installed demo site, moved elsewhere as a whole, still finds its catalogue.
mv "$stage/usr" "$work/moved"
moved_site_port=18480
start_logged moved-site "$work/moved/bin/kestrane-demo-site" --port "$moved_site_port"
wait_until grep -q "serving on" "$work/moved-site.log" || fail "installed demo site did not start"
page=$(printf 'GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n' \
       | timeout 10 nc -w 3 127.0.0.1 "$moved_site_port" || true)
[[ $page == *"<p>"*"<br/>"* ]] || fail "installed demo site served no country page: $page"
stop "$last_pid"
say "the installed demo site serves its catalogue from wherever the tree is put"

# --- the Debian package ------------------------------------------------------------------
rm -f build/kestrane-retriever_*.deb
(cd build && cpack -G DEB) >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; fail "cpack"; }
deb="$build/$(package_file "$build")"
[[ -f $deb ]] || fail "cpack made no $deb"
# The release it is for, in its version, as /etc/os-release names the one it was built on;
# Qt's HTTP server module held to the minor release it was built against.
release=$(. /etc/os-release && echo "$VERSION_ID")
version=$(dpkg-deb -f "$deb" Version)
[[ $version == "$(project_version "$build")+deb${release}u"[0-9]* ]] ||
    fail "the package's version $version does not say Debian $release (+deb${release}u<n>)"
depends=$(dpkg-deb -f "$deb" Depends)
httpserver=$(dpkg-query -W -f='${Version}' libqt6httpserver6)
httpserver_minor=$(sed -E 's/^([0-9]+\.[0-9]+).*/\1/' <<<"$httpserver")
grep -qE "libqt6httpserver6 \(<< ${httpserver_minor%.*}\.$((${httpserver_minor#*.} + 1))~\)" <<<"$depends" ||
    fail "the package does not hold libqt6httpserver6 below the next minor release after $httpserver_minor: $depends"
grep -qE '(^|, )qt6-wayland(,|$| )' <<<"$depends" || fail "the package does not depend on qt6-wayland: $depends"
say "$(basename "$deb"): for Debian $release; Depends: $depends"
# Every tag lintian shows counts, its informational ones too, unless the package overrides
# it; and every override says why on the comment lines just above it.
overrides=packaging/debian/lintian-overrides
awk '/^#/ { reason = 1; next } /^[[:space:]]*$/ { reason = 0; next }
     !reason { print FILENAME ":" FNR ": an override without a comment saying why: " $0; bad = 1 }
     END { exit bad }' "$overrides" || fail "lintian overrides without their reason"
lintian --display-info --show-overrides "$deb" 2>&1 | grep -v 'running with root privileges' || true
lintian --display-info --fail-on error,warning,info "$deb" >/dev/null 2>&1 \
    || fail "lintian shows tags that are not overridden (above)"
say "$(basename "$deb") built; lintian shows no tag, informational ones included, but its overrides"

# Hardened as Debian's packagers build: the compiler got every hardening flag that
# dpkg-buildflags gives (all but the build type's -O2 and -g, and its -ffile-prefix-map,
# whose folder is its own; cmake/Reproducible.cmake maps the build's), and each program
# shows what the linker flags make of it.
[[ -f $build/compile_commands.json ]] || fail "$build has no compile_commands.json (scripts/build.sh makes it)"
for flag in $(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get CPPFLAGS) \
            $(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get CXXFLAGS); do
    case $flag in -g | -O2 | -ffile-prefix-map=*) continue ;; esac
    grep -F '"command"' "$build/compile_commands.json" | grep -F "$root/src/app/main.cpp" | grep -F -- " $flag " >/dev/null \
        || fail "src/app/main.cpp was compiled without $flag (dpkg-buildflags, hardening=+all)"
done
dpkg-deb -x "$deb" "$work/deb"
for program in kestrane-retriever kestrane-selection kestrane-demo-site; do
    binary=$work/deb/usr/bin/$program
    dynamic=$(readelf -dW "$binary")
    grep -Eq '\(FLAGS_1\) +Flags: .*NOW.*PIE|\(FLAGS_1\) +Flags: .*PIE.*NOW' <<<"$dynamic" \
        || fail "$program is not a PIE bound at load time (-Wl,-z,now)"
    grep -q GNU_RELRO <<<"$(readelf -lW "$binary")" || fail "$program has no RELRO segment (-Wl,-z,relro)"
    grep -q ' __stack_chk_fail@' <<<"$(readelf --dyn-syms -W "$binary")" || fail "$program has no stack protector"
    say "$program: $(grep -E '\(FLAGS(_1)?\)' <<<"$dynamic" | sed -E 's/.*\((FLAGS(_1)?)\) +/\1 /' | tr -s ' ' | paste -sd';'); GNU_RELRO; __stack_chk_fail"
done

# The package goes into the machine itself, so another checkout's run of this script
# waits here until this one has removed it again (the lock goes with the script).
# apt waits for a dpkg that someone else runs rather than giving up (APT_CONFIG adds this to
# the machine's configuration; the command itself is docs/packaging.md's as written).
exec {package_lock}>/var/lock/kestrane-package.lock
flock "$package_lock"
echo "DPkg::Lock::Timeout \"$dpkg_lock_wait\";" >"$work/apt.conf"
export DEBIAN_FRONTEND=noninteractive
APT_CONFIG=$work/apt.conf apt-get install -y ./build/kestrane-retriever_*_amd64.deb >"$work/apt.log" 2>&1 \
    || { cat "$work/apt.log"; fail "the package does not install"; }
remove_package() { APT_CONFIG=$work/apt.conf apt-get purge -y -q kestrane-retriever >/dev/null 2>&1 || true; }
at_end remove_package
dpkg-query -L kestrane-retriever >"$work/installed-files"

# --- the installed program: starts, serves, ends on a window close -------------------------
start_desktop
listening_on "$serve_port" && fail "port $serve_port is taken before the program starts"
start_logged program /usr/bin/kestrane-retriever
program=$last_pid
wait_until listening_on "$serve_port" || fail "the installed program does not listen on $serve_port"
managed() { timeout 5 wmctrl -l 2>/dev/null | grep -q "$title"; }
wait_until managed || fail "the installed program shows no window"
got=$(selection_hex)
[[ $got == "3c213e00" ]] || fail "a client got [$got], expected <!> and NUL (3c213e00)"
[[ $(/usr/bin/kestrane-selection --json) == '{"name":"","setting":""}' ]] || fail "kestrane-selection --json does not read the empty selection"
say "the installed program listens on $serve_port and serves <!> and NUL; the installed companion reads it"

# As a user tries it: against the installed demo site, Retrieve List (Space: it has the
# focus), then a country (Tab, Tab, Down: the first, ENGLAND) and a league (Shift+Tab,
# Down: its first), each waited for in what the window shows; the companion prints it.
start_logged site /usr/bin/kestrane-demo-site --port "$site_port"
site=$last_pid
wait_until grep -q "serving on" "$work/site.log" || fail "the installed demo site did not start"
window=$(window_of "$program") || fail "no window of the installed program"
keys() { xdotool windowfocus --sync "$window" && xdotool key --delay 50 "$@"; }
keys space
wait_for_lines "$window" countries "$(catalogue_countries)" "the installed program, after Retrieve List"
keys Tab Tab Down
wait_for_lines "$window" leagues "$(catalogue_leagues "$(catalogue_codes | head -n 1)")" "the installed program, after a country"
keys shift+Tab Down
wait_for_lines "$window" name 1 "the installed program, after a league"
printed=$(/usr/bin/kestrane-selection --wait "$selection_wait_seconds")
[[ $printed == $'England - Premier League\tc=eng&l=1' ]] || fail "kestrane-selection printed [$printed] after ENGLAND's first league"
say "the installed program, against the installed demo site: Retrieve List, ENGLAND, its first league; kestrane-selection prints \"$printed\""
wait_until timeout 5 wmctrl -c "$title" || fail "no window to close: $(wmctrl -l 2>&1)"
status=0
wait_until has_ended "$program" || fail "the installed program did not end on a window close"
wait "$program" || status=$?
((status == 0)) || fail "the installed program ended with status $status"
say "the installed program ends with status 0 when its window is closed"

stop "$site"

# Removed with nothing left behind: the package gone from dpkg's records and every file and
# folder it brought gone from the disk, but the folders other packages share.
APT_CONFIG=$work/apt.conf apt-get purge -y kestrane-retriever >"$work/purge.log" 2>&1 || { cat "$work/purge.log"; fail "apt-get purge"; }
[[ -z $(dpkg-query -W -f='${Status}' kestrane-retriever 2>/dev/null) ]] ||
    fail "dpkg still knows kestrane-retriever after the purge: $(dpkg-query -W -f='${Status}' kestrane-retriever)"
left=()
while IFS= read -r path; do
    [[ -e $path && ! -d $path ]] && left+=("$path")
    [[ -d $path && $path == */kestrane* ]] && left+=("$path")
done <"$work/installed-files"
((${#left[@]} == 0)) || fail "the purge left: ${left[*]}"
say "apt-get purge leaves none of its $(wc -l <"$work/installed-files") paths and no record"