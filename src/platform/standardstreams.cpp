// SPDX-License-Identifier: GPL-3.0-or-later
#include "standardstreams.h"

#include <cstdio>

#ifdef Q_OS_WIN
#include <fcntl.h>
#include <io.h>
#endif

namespace platform {
namespace {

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

} // namespace

bool WriteStandardOutput(QByteArrayView bytes)
{
    return Write(stdout, bytes);
}

bool WriteStandardError(QByteArrayView bytes)
{
    return Write(stderr, bytes);
}

} // namespace platform
