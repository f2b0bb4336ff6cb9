// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

// Whether a window system the window can be shown on is there, looked at before the
// toolkit starts: Qt ends the process (abort, status 134) in QApplication's constructor when
// it can reach none, after lines of its own that do not say so plainly.
namespace platform {

struct WindowSystem
{
    bool reachable = true;
    // When not reachable: where the program looked, in words ("no X server answers at
    // DISPLAY=:5; no Wayland compositor at WAYLAND_DISPLAY=wayland-0").
    QString whereLooked;
};

// On Linux and other Unix desktops: the X server DISPLAY names and the Wayland compositor
// WAYLAND_DISPLAY names (wayland-0 when unset, as Wayland's own library takes it), those of
// QT_QPA_PLATFORM's list when it names xcb or wayland; a platform that needs neither
// (offscreen, say) is taken as reachable. Which of the two answering ones the window goes
// to is Qt's choice. On Windows there is always a desktop to show it on.
WindowSystem FindWindowSystem();

} // namespace platform
