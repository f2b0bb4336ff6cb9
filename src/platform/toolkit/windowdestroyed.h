// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>

class QWidget;

namespace platform {

// Runs then() once, when the native window of the top-level window is destroyed by another
// program. Any X11 client may destroy any window (xdotool windowclose does, and so may a
// desktop's clean-up); the window is then gone for good, while the program would run on
// unseen. A window the program itself destroys or makes again does not count.
//
// Elsewhere nothing is watched, as no other program can do that: on Windows DestroyWindow
// refuses a window of another thread (ERROR_ACCESS_DENIED), and what another program can
// send, WM_CLOSE, arrives as the window being closed; Wayland gives clients no hold on
// another client's surfaces.
void OnDestroyedFromOutside(QWidget *window, std::function<void()> then);

} // namespace platform
