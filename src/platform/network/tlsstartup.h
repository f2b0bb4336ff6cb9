// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDeadlineTimer>
#include <QString>

#include <functional>

// Starting TLS: Qt's TLS backend, and with it the certificates the system trusts, loaded
// once a process on a thread of its own. With Schannel on Windows that start reads every
// certificate of the system's store, seconds under Wine; doing it on the GUI thread in the
// middle of a click would hold the window for that long. On Windows the start also makes
// ready the system's certificate checking, which the first handshake of a process would
// otherwise set up (without going to the network). The window starts it as it first
// shows, for a site served over https; an https fetch that comes before it is done waits
// for it with the event loop running, so the window keeps painting and taking input. A
// plain http fetch never needs it and never starts it.
//
// What is verified does not depend on it: requests still take the system's trusted
// certificates (and a session's extra CA certificates) as they go out, peer always
// verified. The start only does ahead of time, off the GUI thread, what the first of them
// would otherwise do on it.
namespace platform {

class Cancellation;

// For a site whose base URL is https: StartTls(). For any other site, nothing.
void StartTlsForSite(const QString &siteBase);
// Starts loading TLS on its own thread unless it has been started already. Returns at once.
void StartTls();
// TLS has been loaded: a request's TLS configuration is had without waiting.
bool TlsReady();
// Starts TLS if need be, then waits, with the event loop running, until it is ready, the
// program ends, the deadline passes or the cancellation (when given) is cancelled. True when
// TLS is ready and the program goes on, and the wait was not cancelled.
bool WaitForTls(const QDeadlineTimer &deadline, const Cancellation *cancellation = nullptr);

// The end of main(): `return platform::FinishProcess(app.exec());`. Gives back exitCode for
// the ordinary end: main's objects destroyed, then the run-time's exit with every global
// destructor. While TLS is still loading it ends the process here instead, at once, with
// that exit code and without destructors: the loading thread may be deep inside the system's
// certificate store, which cannot be interrupted, and waiting for it would hold the end for
// as long; letting the exit go on would destroy the globals of Qt and the TLS library under
// it. Nothing of the program's is left undone by that: every file it writes is written and
// closed as it goes, and the system releases the lock, the sockets and the memory of an ended
// process. Buffered standard output and error are flushed first.
int FinishProcess(int exitCode);

// Observables for tests: how many times TLS was started in this process (0 or 1, or more
// after ResetTlsForTests), and whether Qt's TLS backend is loaded into the process at all,
// whoever asked for it (Qt loads it only when something needs a TLS configuration).
int TlsStarts();
bool TlsBackendLoaded();

// Test seams. The hook runs on the loading thread after the loading, before TLS counts as
// ready: a gate the test opens, or loading that goes on while the process ends. Reset lets
// the next StartTls() start again (TLS itself stays loaded: the next start is quick); it
// waits for a start still running, so a hook must not be waiting on the caller then.
void SetTlsStartHookForTests(std::function<void()> hook);
void ResetTlsForTests();
// The wait hook runs in WaitForTls() each time it has found TLS not ready, before it listens
// for TLS to become ready: a test lets the start end there, where a wake-up could be lost.
// WaitForTlsStartForTests() returns once the last start has loaded TLS and said so.
void SetTlsWaitHookForTests(std::function<void()> hook);
void WaitForTlsStartForTests();
// The ready hook runs on the loading thread as a receiver of its saying TLS is ready: TLS
// counts as ready, and the thread is still inside Qt. It holds the thread in the moment the
// end of the process must wait out. The end-wait hook runs where the end of the process (or
// a reset, or WaitForTlsStartForTests()) finds the last start not yet done with Qt, before
// it waits for it. The ready hook is taken by the next StartTls(), as the start hook is.
void SetTlsReadyHookForTests(std::function<void()> hook);
void SetTlsEndWaitHookForTests(std::function<void()> hook);

} // namespace platform
