// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QtGlobal>

// What the selection server and a companion program share: the port the server listens on,
// and the form of the one message it writes on each connection. That message is the only
// bytes the server ever writes: the Name text, "<!>", the Setting text and one NUL, one
// byte per character in the program's code page. No length prefix, no line ending.
namespace SelectionProtocol {
inline constexpr quint16 kListenPort = 8484;
inline constexpr char kSeparator[] = "<!>";
inline constexpr char kTerminator = '\0';
} // namespace SelectionProtocol
