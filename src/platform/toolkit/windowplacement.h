// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

class QWidget;

namespace platform {

// Places a top-level window so that the whole of it, frame included, is centred on the
// available area of its screen (the screen less task bars and docks) when it first shows.
// Called before the window is shown.
//
// The frame is the window manager's, and some tell its size only once the window is on the
// screen (X11). Such a manager is asked for it beforehand, and the window is centred again
// when the answer comes: nothing waits for it, so start-up goes on at once. Where it cannot
// be asked, the window is centred again the first time it is painted, once its frame is
// known.
void CentreOnScreen(QWidget *window);

} // namespace platform
