// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "app/mainwindow.h"

#include <QString>
#include <QTemporaryDir>

namespace bench {

// The options of the real window a benchmark opens: on site (the one the program is built
// for when empty), on any free port, as the bench must not take the program's own, and with
// its single-copy lock in dir.
inline MainWindowOptions FormOptions(const QTemporaryDir &dir, const QString &site = {})
{
    MainWindowOptions options;
    if (!site.isEmpty())
        options.scoreSiteBase = site;
    options.listenPort = 0;
    options.lockPath = dir.filePath(QStringLiteral("lock"));
    return options;
}

} // namespace bench
