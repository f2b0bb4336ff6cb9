// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/toolkit/textfield.h"

namespace platform {

TextField::TextField(QWidget *parent) : QLineEdit(parent)
{
    setReadOnly(true);
    setMaxLength(kShownLength);
}

void TextField::SetText(QString text)
{
    const qsizetype nul = text.indexOf(QChar(u'\0'));
    if (nul >= 0)
        text.truncate(nul);
    m_text = std::move(text);
    setText(m_text);
    setCursorPosition(0); // show the start of a long name
}

MemoField::MemoField(QWidget *parent) : QPlainTextEdit(parent)
{
}

void MemoField::SetText(QString text)
{
    m_text = std::move(text);
    if (isVisible())
        setPlainText(m_text);
}

void MemoField::showEvent(QShowEvent *event)
{
    setPlainText(m_text);
    QPlainTextEdit::showEvent(event);
}

} // namespace platform
