// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <functional>

class QFont;
class QWidget;

namespace platform {

// A modal message box with an OK button only and no icon; returns when it is dismissed.
void MessageBox(const QString &text, const QString &title, QWidget *parent = nullptr);

// The least width, frame included, at which a box shows the whole of its title.
int MessageBoxTitleWidth(const QString &title, const QFont &font);

// Test seam: when set, MessageBox() calls this instead of showing a box. Passing an
// empty function restores the real box.
void SetMessageBoxHandler(std::function<void(const QString &text, const QString &title)> handler);

} // namespace platform
