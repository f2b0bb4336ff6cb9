// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/system/standardstreams.h"

#include "platform/system/standardstreams_system.h"

#include <cstdio>

namespace platform {
namespace {

bool Write(std::FILE *stream, QByteArrayView bytes)
{
    WriteStandardStreamsAsBinary();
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

bool WriteStandardText(StandardStream stream, QByteArrayView utf8)
{
    bool written = false;
    if (WriteToConsole(stream, utf8, &written))
        return written;
    return Write(StandardFile(stream), utf8);
}

} // namespace platform
