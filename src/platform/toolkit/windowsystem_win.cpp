// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/toolkit/windowsystem.h"

namespace platform {

WindowSystem FindWindowSystem()
{
    return {};
}

} // namespace platform
