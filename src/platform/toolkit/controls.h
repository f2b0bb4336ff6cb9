// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QGroupBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>

// The window's simpler controls: buttons, frames and labels.
namespace platform {

// A push button that is never the window's default or cancel button. Click is raised when
// the user presses it while it is enabled: by mouse, or with Space or Enter while it has
// the keyboard focus. Enter anywhere else presses no button, and Esc none either.
//
// Disabling a button that has the keyboard focus moves the focus on; enabling it again
// takes the focus back, unless the user has put it somewhere else meanwhile. So a keyboard
// user who pressed a button that disables itself while it works is still on it afterwards.
// Only SetEnabled() does that, so Qt's setEnabled() and setDisabled() are not offered: a
// caller cannot reach them by a slip of case.
class Button : public QPushButton
{
    Q_OBJECT
public:
    explicit Button(const QString &caption, QWidget *parent = nullptr);
    void SetEnabled(bool enabled);

signals:
    void Click();

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    using QPushButton::setDisabled;
    using QPushButton::setEnabled;

    QPointer<QWidget> m_focusMovedTo;
    bool m_hadFocus = false;
};

class Frame : public QGroupBox
{
    Q_OBJECT
public:
    explicit Frame(const QString &caption, QWidget *parent = nullptr);
    void SetCaption(const QString &caption) { setTitle(caption); }
    QString Caption() const { return title(); }
};

// A label that sizes itself to its caption and lets its container show through.
class Label : public QLabel
{
    Q_OBJECT
public:
    explicit Label(const QString &caption, QWidget *parent = nullptr);
};

} // namespace platform
