// SPDX-License-Identifier: GPL-3.0-or-later
// The standard streams on Windows: binary mode for bytes, and the console's own characters
// for text.
#include "platform/system/standardstreams_system.h"

#include <QString>

#include <fcntl.h>
#include <io.h>
#include <windows.h>

namespace platform {

// The C runtime opens the standard streams in text mode, which turns "\n" into "\r\n" and
// would change raw message bytes.
void WriteStandardStreamsAsBinary()
{
    static const bool binary = [] {
        _setmode(_fileno(stdout), _O_BINARY);
        _setmode(_fileno(stderr), _O_BINARY);
        return true;
    }();
    Q_UNUSED(binary);
}

// Bytes written to a console are read in its code page (437 or 850 in a Western cmd.exe),
// which shows UTF-8 as "EspaÃ±a" or "Espa├▒a".
bool WriteToConsole(StandardStream stream, QByteArrayView utf8, bool *written)
{
    const HANDLE handle =
        GetStdHandle(stream == StandardStream::Output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
    DWORD mode = 0;
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE || !GetConsoleMode(handle, &mode))
        return false;
    std::fflush(StandardFile(stream)); // whatever the C runtime still holds goes first
    const QString text = QString::fromUtf8(utf8);
    const auto *next = reinterpret_cast<const wchar_t *>(text.utf16());
    qsizetype left = text.size();
    *written = true;
    while (left > 0) {
        DWORD done = 0;
        if (!WriteConsoleW(handle, next, DWORD(left), &done, nullptr) || done == 0) {
            *written = false;
            break;
        }
        next += done;
        left -= qsizetype(done);
    }
    return true;
}

} // namespace platform
