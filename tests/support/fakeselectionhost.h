// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "selectionserver.h"

#include <QByteArray>
#include <QStringList>

#include <cstddef>

// The window as the selection server sees it: the two texts it sends and the Info
// captions it wrote.
class FakeSelectionHost : public SelectionHost
{
public:
    QString name;
    QString setting;
    QStringList captions;

    QString NameText() const override { return name; }
    QString SettingText() const override { return setting; }
    void SetInfoCaption(const QString &caption) override { captions.append(caption); }
    void SetListenButtonEnabled(bool) override { }
};

// The bytes of a string literal, its explicit NULs included and the implicit one not.
template <std::size_t N>
QByteArray LiteralBytes(const char (&literal)[N])
{
    return QByteArray(literal, N - 1);
}
