// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "server/selectionprotocol.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

// The message the selection server writes for a client (SelectionProtocol says its form).
QByteArray SelectionMessage(const QString &name, const QString &setting);

// A message as a companion program reads it: the bytes up to and including the NUL,
// decoded with the program's code page and split at the first "<!>". A Name that itself
// holds "<!>" cannot be told apart: the Setting then holds the rest.
struct SelectionTexts
{
    QString name;
    QString setting;
};

// Empty when message is not one NUL-terminated message holding "<!>" (the NUL must be its
// last byte and its only one).
std::optional<SelectionTexts> ParseSelectionMessage(QByteArrayView message);
