#pragma once

#include <QByteArray>
#include <QString>

// The only bytes the selection server ever writes on a connection: the Name text, "<!>",
// the Setting text and one NUL, one byte per character in the program's code page. No
// length prefix, no line ending.
namespace SelectionMessageFormat {
inline constexpr char kSeparator[] = "<!>";
inline constexpr char kTerminator = '\0';
} // namespace SelectionMessageFormat

QByteArray SelectionMessage(const QString &name, const QString &setting);
