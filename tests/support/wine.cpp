// SPDX-License-Identifier: GPL-3.0-or-later
#include "wine.h"

#include <QLibrary>

bool RunningUnderWine()
{
#ifdef Q_OS_WIN
    // Static, so ntdll is searched only on the first call and the answer kept.
    static const bool wine =
        QLibrary::resolve(QStringLiteral("ntdll"), "wine_get_version") != nullptr;
    return wine;
#else
    return false;
#endif
}
