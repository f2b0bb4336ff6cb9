// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/toolkit/controls.h"

#include <QAccessible>
#include <QApplication>
#include <QKeyEvent>

namespace platform {

Button::Button(const QString &caption, QWidget *parent) : QPushButton(caption, parent)
{
    setAutoDefault(false);
    setDefault(false);
    connect(this, &QPushButton::clicked, this, &Button::Click);
}

void Button::keyPressEvent(QKeyEvent *event)
{
    // Qt presses a focused button on Enter only when it may be a default button, which
    // would make it the default whenever it has the focus. Press it here instead, once
    // per key press, as Space does.
    const int key = event->key();
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    if ((key == Qt::Key_Return || key == Qt::Key_Enter) && modifiers == Qt::NoModifier) {
        if (!event->isAutoRepeat())
            click();
        event->accept();
        return;
    }
    QPushButton::keyPressEvent(event);
}

void Button::SetEnabled(bool enabled)
{
    if (enabled == isEnabled())
        return;
    if (!enabled) {
        m_hadFocus = hasFocus();
        setEnabled(false);
        m_focusMovedTo = m_hadFocus ? QApplication::focusWidget() : nullptr;
        return;
    }
    setEnabled(true);
    if (m_hadFocus && QApplication::focusWidget() == m_focusMovedTo)
        setFocus(Qt::OtherFocusReason);
    m_hadFocus = false;
    m_focusMovedTo.clear();
}

Frame::Frame(const QString &caption, QWidget *parent)
    : QGroupBox(caption, parent), m_caption(caption)
{
    setFocusPolicy(Qt::NoFocus);
}

void Frame::SetCaption(const QString &caption)
{
    m_caption = caption;
    ShowCaption();
}

void Frame::SetNote(const QString &note, const QString &description)
{
    if (note != m_note) {
        m_note = note;
        ShowCaption();
    }
    if (description != accessibleDescription()) {
        setToolTip(description);
        setAccessibleDescription(description); // a DescriptionChanged event
    }
}

void Frame::ShowCaption()
{
    const QString shown = m_note.isEmpty() ? m_caption : m_caption + QLatin1Char(' ') + m_note;
    if (shown == title())
        return;
    setTitle(shown);
    // The accessible name is the title: a screen reader is told it changed.
    QAccessibleEvent event(this, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&event);
}

Label::Label(const QString &caption, QWidget *parent) : QLabel(caption, parent)
{
    setAutoFillBackground(false);
    setAttribute(Qt::WA_TranslucentBackground);
    setTextFormat(Qt::PlainText);
    setFocusPolicy(Qt::NoFocus);
}

} // namespace platform
