// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

// What the start of TLS needs of the system it runs on, one file for each system:
// tlsstartup_unix.cpp and tlsstartup_win.cpp.
namespace platform {

// Whether path is one of Qt's TLS backend plugins (qschannelbackend.dll,
// libqopensslbackend.so, ...), in its plugins' "tls" folder. The same on every system.
bool IsTlsPlugin(QString path);

// Work the first check of a server's certificate would otherwise do in the middle of the
// first https page, done ahead on the loading thread once the backend is loaded. Nothing in
// it goes to the network.
void PrepareCertificateChecks();

// Ends the process with exitCode at once, running no clean-up code of any library.
[[noreturn]] void EndProcessNow(int exitCode);

} // namespace platform
