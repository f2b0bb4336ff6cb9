// SPDX-License-Identifier: GPL-3.0-or-later
// Built without X11 (Windows, or no libxcb): no window manager is asked for the frame. The
// platform knows it as soon as the native window exists, or once the window is painted.
#include "platform/toolkit/windowplacement_system.h"

namespace platform {

std::optional<QMargins> AskFrameMargins(QWidget *, std::function<void(const QMargins &)>)
{
    return std::nullopt;
}

} // namespace platform
