// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArrayView>

// The standard output and error of a command-line program. Bytes are written exactly: no
// line-end translation on any system, so a NUL or a lone "\n" arrives as it was written.
// Text for a person is written so that a console shows its characters.
namespace platform {

enum class StandardStream { Output, Error };

// All three return false when not all of it could be written (say, a closed pipe).
bool WriteStandardOutput(QByteArrayView bytes);
bool WriteStandardError(QByteArrayView bytes);

// Text given in UTF-8. When the stream is a Windows console it is written as characters
// (WriteConsoleW), which the console shows right whatever its code page; to a file or a
// pipe, and on other systems, the UTF-8 bytes go out as they are.
bool WriteStandardText(StandardStream stream, QByteArrayView utf8);

} // namespace platform
