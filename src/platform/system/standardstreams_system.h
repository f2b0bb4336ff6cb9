// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/system/standardstreams.h"

#include <cstdio>

// What the standard streams need of the system they run on, one file for each system:
// standardstreams_unix.cpp and standardstreams_win.cpp.
namespace platform {

inline std::FILE *StandardFile(StandardStream stream)
{
    return stream == StandardStream::Output ? stdout : stderr;
}

// Makes the C runtime write the standard output and error byte for byte. Called before each
// write; the work is done once.
void WriteStandardStreamsAsBinary();

// Writes the text to the stream's console and sets *written to whether all of it went;
// false when the stream is no console (a file, a pipe, or none at all).
bool WriteToConsole(StandardStream stream, QByteArrayView utf8, bool *written);

} // namespace platform
