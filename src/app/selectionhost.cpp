// SPDX-License-Identifier: GPL-3.0-or-later
// What the selection server reads and writes on the window: the Name and Setting fields
// it sends, the Info caption and the "Listen(Send)" button.
#include "form1.h"

#include "toolkit/controls.h"
#include "toolkit/textfield.h"

QString Form1::NameText() const
{
    return m_text2->Text();
}

QString Form1::SettingText() const
{
    return m_text3->Text();
}

void Form1::SetInfoCaption(const QString &caption)
{
    m_frame3->SetCaption(caption);
}

void Form1::SetListenButtonEnabled(bool enabled)
{
    m_command2->SetEnabled(enabled);
}
