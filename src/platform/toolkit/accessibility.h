// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

class QWidget;

namespace platform {

// Keeps a control that never shows away from assistive technology: it takes no focus and
// is left out of its window's accessible children, so a screen reader does not offer it.
// For a control placed directly on a window of the program's own.
void HideFromAssistiveTechnology(QWidget *control);

} // namespace platform
