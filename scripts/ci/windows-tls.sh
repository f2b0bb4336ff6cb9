#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# https under Wine: the TLS test (tst_fetchpagetls) runs as Windows code against TLS served
# from Linux by tls_front (Wine's Schannel cannot be a server), with the test CA trusted as
# a Windows user trusts an authority of their own: in the Root certificate store of the
# current user, in the Wine prefix. No check is switched off: a certificate that is not
# valid, current and issued for 127.0.0.1 fails as on Linux. A skipped case fails the run.
#
#   windows-tls.sh      (scripts/ci/windows.sh runs it after the Windows build)
#
# Needs WINEPREFIX (booted, its wineserver in this network namespace), KESTRANE_WINE and
# KESTRANE_WINDOWS_QT; builds tls_front in the Linux build folder build/ (configuring it
# with the default preset if there is none). Takes the store entry out again at the end.
set -euo pipefail
# shellcheck source=../lib/all.sh
source "$(dirname "$0")/../lib/all.sh"
script_start "windows https"
wine=${KESTRANE_WINE:?set KESTRANE_WINE to wine64}
: "${WINEPREFIX:?set WINEPREFIX to the Wine prefix of the leg}"

# --- the TLS side, on Linux -----------------------------------------------------------------
if [[ ! -f $build/CMakeCache.txt ]]; then
    cmake --preset default >"$work/configure.log" 2>&1 || { cat "$work/configure.log"; fail "cannot configure $build"; }
fi
cmake --build "$build" --target tls_front -j"$jobs" >"$work/build.log" 2>&1 \
    || { cat "$work/build.log"; fail "cannot build tls_front"; }
start_logged front "$build/tests/support/tls_front"
wait_until grep -q '^tls_front listening on ' "$work/front.log" || fail "tls_front did not start"
KESTRANE_TLS_FRONT=$(sed -n 's/^tls_front listening on //p' "$work/front.log")
export KESTRANE_TLS_FRONT
say "tls_front serves the TLS side on 127.0.0.1, commands on port $KESTRANE_TLS_FRONT"

# --- the test CA in the Windows certificate store --------------------------------------------
wine_trust_test_ca
say "the test CA is in the current user's Root store of the prefix (thumbprint $test_ca_thumbprint)"

# --- the test, every case ----------------------------------------------------------------------
status=0
KESTRANE_TEST_CA_IN_SYSTEM_STORE=1 ctest --preset windows-cross -V --no-tests=error -R '^tst_fetchpagetls$' \
    >"$work/test.log" 2>&1 || status=$?
totals=$(sed -n 's/^.*\(Totals: .*\)$/\1/p' "$work/test.log")
if ((status != 0)) || [[ ! $totals =~ ^Totals:\ [1-9][0-9]*\ passed,\ 0\ failed,\ 0\ skipped ]]; then
    grep -vE '^[0-9]+: PASS ' "$work/test.log"
    fail "tst_fetchpagetls under Wine: ${totals:-no totals} (status $status); a skipped case counts as a failure"
fi
say "tst_fetchpagetls under Wine: $totals"
