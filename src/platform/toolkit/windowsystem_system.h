// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

namespace platform {

// Whether the X server DISPLAY names takes a connection: asked through libxcb where the
// program is built with it (windowsystem_x11.cpp); without it, whether DISPLAY names one at
// all (windowsystem_nox11.cpp), and Qt finds out the rest.
bool X11DisplayAnswers();

} // namespace platform
