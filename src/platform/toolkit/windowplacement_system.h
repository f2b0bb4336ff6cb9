// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QMargins>

#include <functional>
#include <optional>

class QWidget;

namespace platform {

// The frame's margins when the window manager has already stated them; otherwise asks for
// them, where it can, and passes the answer to answered when it comes. An X11 window manager
// can be asked (windowplacement_x11.cpp); elsewhere nothing is asked
// (windowplacement_nox11.cpp), and the window is centred again when it is first painted.
std::optional<QMargins> AskFrameMargins(QWidget *window,
                                        std::function<void(const QMargins &)> answered);

} // namespace platform
