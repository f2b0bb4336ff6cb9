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

// JSON escapes only C0 and the quote and backslash; DEL and C1 (ESC's other forms among
// them: CSI, OSC, DCS) would reach the terminal as they are. They are written as \u escapes,
// which a JSON reader takes back as the same characters, so that --json lets through to the
// terminal what the text output lets through. In the UTF-8 of a document they are the byte
// 0x7F and the pairs 0xC2 0x80-0x9F, which no other character's encoding holds.
QByteArray EscapeJsonDelAndC1(const QByteArray &json)
{
    QByteArray escaped;
    escaped.reserve(json.size());
    for (qsizetype i = 0; i < json.size(); ++i) {
        const auto byte = static_cast<unsigned char>(json.at(i));
        if (byte == 0x7F) {
            escaped += "\\u007f";
        } else if (byte == 0xC2 && i + 1 < json.size()
                   && static_cast<unsigned char>(json.at(i + 1)) <= 0x9F
                   && static_cast<unsigned char>(json.at(i + 1)) >= 0x80) {
            escaped += "\\u00";
            escaped += QByteArray::number(static_cast<unsigned char>(json.at(i + 1)), 16);
            ++i;
        } else {
            escaped += json.at(i);
        }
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
        return EscapeJsonDelAndC1(QJsonDocument(object).toJson(QJsonDocument::Compact)) + '\n';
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
