// SPDX-License-Identifier: GPL-3.0-or-later
// Built without X11 (Windows, or no libxcb): nothing is watched. On Windows, as on Wayland,
// no other program can destroy the window (see windowdestroyed.h).
#include "platform/toolkit/windowdestroyed.h"

namespace platform {

void OnDestroyedFromOutside(QWidget *, std::function<void()>)
{
}

} // namespace platform
