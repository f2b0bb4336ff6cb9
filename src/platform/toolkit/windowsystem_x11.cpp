// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/toolkit/windowsystem_system.h"

#include <xcb/xcb.h>

namespace platform {

bool X11DisplayAnswers()
{
    // The connection Qt's xcb platform would make, authorisation and all, then closed.
    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    const bool answers = xcb_connection_has_error(connection) == 0;
    xcb_disconnect(connection);
    return answers;
}

} // namespace platform
