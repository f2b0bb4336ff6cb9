// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "server/selectionserver.h"

namespace bench {

// The window as the selection server sees it, with a fixed selection to send.
class SelectionHostStub : public SelectionHost
{
public:
    QString NameText() const override { return QStringLiteral("England - Premier League"); }
    QString SettingText() const override { return QStringLiteral("c=1&l=2"); }
    void SetInfoCaption(const QString &) override { }
    void SetInfoNote(const QString &, const QString &) override { }
    void SetListenButtonEnabled(bool) override { }
};

} // namespace bench
