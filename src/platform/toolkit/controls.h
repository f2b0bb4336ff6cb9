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

// A frame with a caption. It can also show a short note after the caption, something the
// user should know about what the frame holds: the caption shows "caption note" while there
// is one, and writing the caption keeps the note. Caption() is what the frame shows. The
// note's description, a sentence or two, is the frame's tooltip. Assistive technology hears
// the whole caption as the frame's name and the description as its description; Qt tells
// a screen reader when either changes.
class Frame : public QGroupBox
{
    Q_OBJECT
public:
    explicit Frame(const QString &caption, QWidget *parent = nullptr);
    void SetCaption(const QString &caption);
    QString Caption() const { return title(); }
    void SetNote(const QString &note, const QString &description);
    QString Note() const { return m_note; }

private:
    void ShowCaption();

    QString m_caption;
    QString m_note;
};

// A label that sizes itself to its caption and lets its container show through.
class Label : public QLabel
{
    Q_OBJECT
public:
    explicit Label(const QString &caption, QWidget *parent = nullptr);
};

} // namespace platform
