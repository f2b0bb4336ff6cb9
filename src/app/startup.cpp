// SPDX-License-Identifier: GPL-3.0-or-later
// Start-up, ending, and what the selection server reads and writes on the window.
#include "form1.h"

#include "controls.h"
#include "instanceguard.h"
#include "messagebox.h"
#include "program.h"
#include "textfield.h"
#include "windowplacement.h"
#include "windowtexts.h"

#include <QCloseEvent>

bool Form1::Load()
{
    m_instanceGuard = std::make_unique<platform::InstanceGuard>(m_options.lockPath);
    if (m_instanceGuard->AnotherCopyRunning()) {
        platform::MessageBox(WindowTexts::kAlreadyRunning, WindowTexts::kTitle);
        return false;
    }
    m_server->StartListening();

    // The start-up window has no owner and opens centred on the screen, frame and all.
    platform::CentreOnScreen(this);
    return true;
}

// Closing the window from its title bar ends the program, as "Exit" does.
void Form1::closeEvent(QCloseEvent *event)
{
    event->accept();
    platform::EndProgram();
}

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
