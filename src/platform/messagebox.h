#pragma once

#include <QString>

#include <functional>

class QWidget;

namespace platform {

// A modal message box with an OK button only and no icon; returns when it is dismissed.
void MessageBox(const QString &text, const QString &title, QWidget *parent = nullptr);

// Test seam: when set, MessageBox() calls this instead of showing a box. Passing an
// empty function restores the real box.
void SetMessageBoxHandler(std::function<void(const QString &text, const QString &title)> handler);

} // namespace platform
