// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArrayView>

// The standard output and error of a command-line program, written as exact bytes: no
// line-end translation on any system, so a NUL or a lone "\n" arrives as it was written.
namespace platform {

// Both return false when not every byte could be written (say, a closed pipe).
bool WriteStandardOutput(QByteArrayView bytes);
bool WriteStandardError(QByteArrayView bytes);

} // namespace platform
