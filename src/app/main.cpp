// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/mainwindow.h"
#include "app/windowtexts.h"
#include "platform/network/tlsstartup.h"
#include "platform/system/standardstreams.h"
#include "platform/toolkit/windowsystem.h"
#include "programversion.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    // The program has no command line. Qt would act on options of its own (-platform,
    // -style, -qwindowgeometry, ...), so it is given the program's name and nothing else.
    static char fallbackName[] = "kestrane-retriever";
    char *appArgv[] = { argc > 0 && argv[0] ? argv[0] : fallbackName, nullptr };
    int appArgc = 1;
    // Qt would end the process with an abort when it finds no window system: said here, in
    // one line, with a status of the program's own.
    const platform::WindowSystem windowSystem = platform::FindWindowSystem();
    if (!windowSystem.reachable) {
        const QString line =
            WindowTexts::kNoDisplay.arg(windowSystem.whereLooked) + QLatin1Char('\n');
        platform::WriteStandardText(platform::StandardStream::Error, line.toUtf8());
        return WindowTexts::kNoDisplayStatus;
    }
    QApplication app(appArgc, appArgv);
    QApplication::setApplicationName(QStringLiteral("kestrane-retriever"));
    QApplication::setApplicationVersion(QString::fromLatin1(ProgramVersion));
    QGuiApplication::setDesktopFileName(QStringLiteral("kestrane-retriever"));

    MainWindow form;
    if (!form.Load())
        return 0;
    form.show();
    // Ends the process at once when TLS is still starting (see FinishProcess()).
    return platform::FinishProcess(app.exec());
}
