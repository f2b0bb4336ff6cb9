// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>

namespace platform {

// Runs work on a worker thread and returns once it has finished. Meanwhile the window's
// events are handled, as in the waits of a page fetch, so any handler may run inside the
// call; work itself must touch no window and nothing that such a handler may change. Work
// that has begun always runs to its end before the call returns, so it may use the
// caller's locals; once the program is ending the wait handles no more events. False when
// the program is ending: at the call (work is not run) or by the time work finished.
bool RunInBackground(const std::function<void()> &work);

} // namespace platform
