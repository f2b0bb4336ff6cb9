#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The program built for an https score site, end to end: configures the https preset's build
# (the demo site's address over https, in build-https/), builds the program, the demo
# site and the companion, and runs the
# end-to-end test (tests/app/e2e_program.sh) with the demo site serving https under the
# test certificate (tests/support/tls).
#
# The program trusts the system's certificate store and nothing else, so the run gets a
# store of its own: in a private mount namespace (unshare; needs root) /etc/ssl/certs holds
# the test CA alone. Nothing outside that namespace sees it. Uses the fixed ports
# (scripts/lib/facts.sh).
set -euo pipefail
# shellcheck source=../lib/all.sh
source "$(dirname "$0")/../lib/all.sh"
script_start https
build="$root/build-https"
tls="$root/tests/support/tls"

cmake --preset https
cmake --build --preset https -j"$jobs" --target kestrane-retriever kestrane-demo-site \
    kestrane-selection
site="https://127.0.0.1:$site_port"
grep -qF "\"$site\"" "$build/src/app/buildconfig.h" || fail "the https preset's program is not built for $site"

mkdir "$work/certs"
cp "$tls/ca.pem" "$work/certs/kestrane-test-ca.pem"
ln -s kestrane-test-ca.pem "$work/certs/$(openssl x509 -hash -noout -in "$tls/ca.pem").0"
cat >"$work/demo-site" <<SITE
#!/bin/sh
exec "$build/demo-site/kestrane-demo-site" --tls "$tls/good.pem" "$tls/server.key" "\$@"
SITE
chmod +x "$work/demo-site"

# The shipped time-outs (a held client's idle close, a slow page's no-progress time-out and
# deadline) are the same whatever the site: the test runs leave them to the ctest run.
KESTRANE_E2E_TIMEOUTS=0 unshare --mount --propagation private \
    bash -c 'mount --bind "$1" /etc/ssl/certs && shift && exec bash "$@"' _ "$work/certs" \
    "$root/tests/app/e2e_program.sh" "$build/src/app/kestrane-retriever" "$work/demo-site" \
        "$build/src/companion/kestrane-selection"
say "the program built for $site lists and serves the site over TLS"
