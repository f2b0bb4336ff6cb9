#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs a Windows program under Wine: wine-emulator.sh PROGRAM.exe [ARG...]
# Fit for CMAKE_CROSSCOMPILING_EMULATOR, so ctest runs the cross-built .exe tests.
#
# Wine hands a Unix variable named QT_X to the Windows program only when it is spelled
# WINEQT_X, so every QT_* variable set here (by ctest, say) is passed on that way. A Windows
# program without a console writes QtTest and qDebug output through OutputDebugString,
# which nobody reads here: QT_FORCE_STDERR_LOGGING sends it to stderr. On Windows, Qt's
# offscreen platform reads fonts only from QT_QPA_FONTDIR; under Wine DejaVu serves.
set -euo pipefail

# Wine as the scripts find it (KESTRANE_WINE, else wine64 on PATH, else where Debian puts it).
# shellcheck source=lib/wine.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib/wine.sh"
if ! command -v "$wine" >/dev/null; then
    echo "wine-emulator.sh: no wine64 found (apt-get install wine64)" >&2
    exit 127
fi

export WINEDEBUG="${WINEDEBUG:--all}"
: "${QT_FORCE_STDERR_LOGGING:=1}"
if [[ -z "${QT_QPA_FONTDIR:-}" && -d /usr/share/fonts/truetype/dejavu ]]; then
    QT_QPA_FONTDIR=Z:/usr/share/fonts/truetype/dejavu
fi
export QT_FORCE_STDERR_LOGGING QT_QPA_FONTDIR

for name in $(compgen -e); do
    if [[ "$name" == QT_* ]]; then
        export "WINE$name=${!name}"
    fi
done

# KESTRANE_WINE_QPA_PLATFORM overrides the platform the tests ask for (say, "windows" under
# Xvfb in place of "offscreen").
if [[ -n "${KESTRANE_WINE_QPA_PLATFORM:-}" ]]; then
    export WINEQT_QPA_PLATFORM=$KESTRANE_WINE_QPA_PLATFORM
fi

exec "$wine" "$@"
