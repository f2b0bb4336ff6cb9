// SPDX-License-Identifier: GPL-3.0-or-later
// The standard streams on Unix: the C runtime writes bytes as they are, and there is no
// console to write characters to: text for a person goes out as its UTF-8 bytes.
#include "platform/system/standardstreams_system.h"

namespace platform {

void WriteStandardStreamsAsBinary()
{
}

bool WriteToConsole(StandardStream, QByteArrayView, bool *)
{
    return false;
}

} // namespace platform
