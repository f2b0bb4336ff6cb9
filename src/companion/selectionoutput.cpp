// SPDX-License-Identifier: GPL-3.0-or-later
#include "selectionoutput.h"

#include "system/standardstreams.h"

#include <QJsonDocument>
#include <QJsonObject>

// Turns a received message into printable bytes and writes them to standard output, through one
// writer for Raw and another for the text formats.
QByteArray FormatSelection(const QByteArray &message, SelectionFormat format)
{
    if (format == SelectionFormat::Raw)
        return message;
    // A message that does not parse gives empty texts, so Text then prints only a tab and a
    // newline.
    const SelectionTexts texts = ParseSelectionMessage(message).value_or(SelectionTexts {});
    if (format == SelectionFormat::Json) {
        const QJsonObject object { { QStringLiteral("name"), texts.name },
                                   { QStringLiteral("setting"), texts.setting } };
        // Compact JSON holds no line breaks, so this newline ends the single line.
        return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
    }
    return texts.name.toUtf8() + '\t' + texts.setting.toUtf8() + '\n';
}

bool PrintSelection(const QByteArray &message, SelectionFormat format)
{
    const QByteArray printed = FormatSelection(message, format);
    if (format == SelectionFormat::Raw)
        return platform::WriteStandardOutput(printed);
    return platform::WriteStandardText(platform::StandardStream::Output, printed);
}
