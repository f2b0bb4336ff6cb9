// SPDX-License-Identifier: GPL-3.0-or-later
#include "companion/selectionoutput.h"

#include "platform/system/standardstreams.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace {

// A hostile server's Name or Setting must not drive the terminal the text is printed to
// (escape sequences, a carriage return or backspaces that overwrite what came before, a
// line end that adds a line), so every control character is printed visibly, in the form
// a C string literal would give it; a backslash is doubled, so that the output reads back
// one way only.
QString EscapeControls(const QString &text)
{
    QString escaped;
    escaped.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        switch (u) {
        case u'\\':
            escaped += QLatin1String("\\\\");
            continue;
        case u'\t':
            escaped += QLatin1String("\\t");
            continue;
        case u'\n':
            escaped += QLatin1String("\\n");
            continue;
        case u'\r':
            escaped += QLatin1String("\\r");
            continue;
        case u'\b':
            escaped += QLatin1String("\\b");
            continue;
        default:
            break;
        }
        // C0, DEL and C1 (the code page's five fill-ins among them).
        if (u < 0x20 || (u >= 0x7F && u <= 0x9F))
            escaped += QStringLiteral("\\x%1").arg(uint(u), 2, 16, QLatin1Char('0'));
        else
            escaped += c;
    }
    return escaped;
}

} // namespace

QByteArray FormatSelection(const QByteArray &message, SelectionFormat format)
{
    if (format == SelectionFormat::Raw)
        return message;
    const SelectionTexts texts = ParseSelectionMessage(message).value_or(SelectionTexts {});
    if (format == SelectionFormat::Json) {
        const QJsonObject object { { QStringLiteral("name"), texts.name },
                                   { QStringLiteral("setting"), texts.setting } };
        return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
    }
    return EscapeControls(texts.name).toUtf8() + '\t' + EscapeControls(texts.setting).toUtf8()
        + '\n';
}

bool PrintSelection(const QByteArray &message, SelectionFormat format)
{
    const QByteArray printed = FormatSelection(message, format);
    if (format == SelectionFormat::Raw)
        return platform::WriteStandardOutput(printed);
    return platform::WriteStandardText(platform::StandardStream::Output, printed);
}
