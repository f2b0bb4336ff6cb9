// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/toolkit/windowsystem_system.h"

#include <QtGlobal>

namespace platform {

bool X11DisplayAnswers()
{
    return !qEnvironmentVariableIsEmpty("DISPLAY");
}

} // namespace platform
