# SPDX-License-Identifier: GPL-3.0-or-later
# The fixed facts the scripts and the end-to-end tests share, each read from the one place
# that defines it. Sourcing this defines them and does nothing else:
#   root, build           the top of the tree; build/, the default preset's folder
#   jobs                  build parallelism: KESTRANE_JOBS, else every core
#   site_port             the demo site's port, which the program is built for by default:
#                         KESTRANE_DEMO_SITE_PORT in CMakeLists.txt
#   serve_port            the selection server's port: SelectionProtocol::kListenPort in
#                         src/server/selectionprotocol.h
#   title                 the title of the program's window and boxes: kTitle in
#                         src/app/windowtexts.h
#   project_version BUILD the project's version as build folder BUILD was configured
#   package_file BUILD    the Debian package's file name as build folder BUILD makes it: its
#                         version says the Debian release it is built on (+deb12u1)
#   cpack_setting BUILD NAME
#                         the value build folder BUILD's CPackConfig.cmake sets NAME to
#                         (the product's name, the installer's registry key, ...)
#   catalogue_countries, catalogue_codes, catalogue_leagues CODE
#                         what the demo site lists (demo-site/data/catalogue.txt)

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$root/build"
jobs=${KESTRANE_JOBS:-$(nproc)}

# The first match of sed expression $2 (which prints what it matches) in file $1 of the tree,
# or, when there is none, false after saying that $3 is not found there.
defined_in() {
    local value
    value=$(sed -n "$2" "$root/$1" 2>/dev/null | head -n 1)
    [[ -n $value ]] || { echo "scripts/lib/facts.sh: no $3 in $1" >&2; return 1; }
    echo "$value"
}
site_port=$(defined_in CMakeLists.txt 's/^set(KESTRANE_DEMO_SITE_PORT \([0-9][0-9]*\))$/\1/p' KESTRANE_DEMO_SITE_PORT) || return 1
serve_port=$(defined_in src/server/selectionprotocol.h \
    's/^inline constexpr quint16 kListenPort = \([0-9][0-9]*\);$/\1/p' "SelectionProtocol::kListenPort") || return 1
title=$(defined_in src/app/windowtexts.h 's/^inline const QString kTitle = QStringLiteral("\(.*\)");$/\1/p' kTitle) || return 1

project_version() {
    sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$1/CMakeCache.txt"
}

package_file() {
    local version
    version=$(cpack_setting "$1" CPACK_DEBIAN_PACKAGE_VERSION)
    echo "kestrane-retriever_${version:-$(project_version "$1")}_amd64.deb"
}

cpack_setting() {
    sed -n "s/^set($2 \"\\(.*\\)\")\$/\\1/p" "$1/CPackConfig.cmake" 2>/dev/null
}

# The demo site's catalogue, what it serves by default: how many countries its two country
# pages list, their codes in the order listed, one a line, and how many leagues the country
# with code $1 has.
demo_catalogue=$root/demo-site/data/catalogue.txt
catalogue_countries() { grep -Ec '^[a-z0-9]+ ' "$demo_catalogue"; }
catalogue_codes() { grep -Eo '^[a-z0-9]+ ' "$demo_catalogue" | tr -d ' '; }
catalogue_leagues() {
    awk -v code="$1" '/^[a-z0-9]+ / { here = $1 == code; next } here && /^ +[^ ]/ { n++ } END { print n + 0 }' "$demo_catalogue"
}
