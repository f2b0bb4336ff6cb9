// SPDX-License-Identifier: GPL-3.0-or-later
#include "standardstreams.h"

#include <cstdio>

#ifdef Q_OS_WIN
#include <QString>

#include <fcntl.h>
#include <io.h>
#include <windows.h>
#endif

namespace platform {
namespace {

std::FILE *File(StandardStream stream)
{
    return stream == StandardStream::Output ? stdout : stderr;
}

bool Write(std::FILE *stream, QByteArrayView bytes)
{
#ifdef Q_OS_WIN
    // The C runtime opens the standard streams in text mode, which turns "\n" into
    // "\r\n" and would change raw message bytes.
    static const bool binary = [] {
        _setmode(_fileno(stdout), _O_BINARY);
        _setmode(_fileno(stderr), _O_BINARY);
        return true;
    }();
    Q_UNUSED(binary);
#endif
    const std::size_t size = std::size_t(bytes.size());
    const bool written = size == 0 || std::fwrite(bytes.data(), 1, size, stream) == size;
    return std::fflush(stream) == 0 && written;
}

#ifdef Q_OS_WIN
// Writes the text to the stream's console; false when the stream is no console (a file,
// a pipe, or none at all). Bytes written to a console are read in its code page (437 or
// 850 in a Western cmd.exe), which shows UTF-8 as "EspaÃ±a" or "Espa├▒a".
bool WriteToConsole(StandardStream stream, QByteArrayView utf8, bool *written)
{
    const HANDLE handle =
        GetStdHandle(stream == StandardStream::Output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
    DWORD mode = 0;
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE || !GetConsoleMode(handle, &mode))
        return false;
    std::fflush(File(stream)); // whatever the C runtime still holds goes first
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
#endif

} // namespace

bool WriteStandardOutput(QByteArrayView bytes)
{
    return Write(stdout, bytes);
}

bool WriteStandardError(QByteArrayView bytes)
{
    return Write(stderr, bytes);
}

bool WriteStandardText(StandardStream stream, QByteArrayView utf8)
{
#ifdef Q_OS_WIN
    bool written = false;
    if (WriteToConsole(stream, utf8, &written))
        return written;
#endif
    return Write(File(stream), utf8);
}

} // namespace platform
