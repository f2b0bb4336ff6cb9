// SPDX-License-Identifier: GPL-3.0-or-later
// Start-up and ending.
#include "app/mainwindow.h"

#include "app/windowtexts.h"
#include "platform/network/tlsstartup.h"
#include "platform/system/instanceguard.h"
#include "platform/system/program.h"
#include "platform/toolkit/messagebox.h"
#include "platform/toolkit/windowplacement.h"

#include <QCloseEvent>

bool MainWindow::Load()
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

// An https site's first page needs TLS, whose start holds a thread for as long as it takes
// the system to hand over its trusted certificates (seconds on Windows under Wine): it
// starts as the window shows, on a thread of its own, while the user is still reading the
// window. The site's scheme decides, so a plain http site never starts it.
void MainWindow::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    platform::StartTlsForSite(m_options.scoreSiteBase);
}

// Closing the window from its title bar ends the program, as "Exit" does.
void MainWindow::closeEvent(QCloseEvent *event)
{
    event->accept();
    platform::EndProgram();
}
