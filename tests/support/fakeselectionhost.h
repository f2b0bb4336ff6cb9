// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "server/selectionserver.h"

#include <QByteArray>
#include <QList>
#include <QStringList>

#include <cstddef>

// The window as the selection server sees it: the two texts it sends, the Info captions
// it wrote, the notes it showed after them (with their descriptions) and every state it
// gave the "Listen(Send)" button, in order.
class FakeSelectionHost : public SelectionHost
{
public:
    QString name;
    QString setting;
    QStringList captions;
    QStringList notes;
    QStringList noteDescriptions;
    QList<bool> listenButton;

    QString NameText() const override { return name; }
    QString SettingText() const override { return setting; }
    void SetInfoCaption(const QString &caption) override { captions.append(caption); }
    void SetInfoNote(const QString &note, const QString &description) override
    {
        notes.append(note);
        noteDescriptions.append(description);
    }
    void SetListenButtonEnabled(bool enabled) override { listenButton.append(enabled); }
};

// The bytes of a string literal, its explicit NULs included and the implicit one not.
template <std::size_t N>
QByteArray LiteralBytes(const char (&literal)[N])
{
    return QByteArray(literal, N - 1);
}
