// SPDX-License-Identifier: GPL-3.0-or-later
// What the selection server reads and writes on the window: the Name and Setting fields
// it sends, the Info caption and its note, and the "Listen(Send)" button.
#include "app/mainwindow.h"

#include "platform/toolkit/controls.h"
#include "platform/toolkit/textfield.h"

QString MainWindow::NameText() const
{
    return m_nameField->Text();
}

QString MainWindow::SettingText() const
{
    return m_settingField->Text();
}

void MainWindow::SetInfoCaption(const QString &caption)
{
    m_infoFrame->SetCaption(caption);
}

void MainWindow::SetInfoNote(const QString &note, const QString &description)
{
    m_infoFrame->SetNote(note, description);
}

void MainWindow::SetListenButtonEnabled(bool enabled)
{
    m_listenButton->SetEnabled(enabled);
}
