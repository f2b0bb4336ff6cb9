// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QEventLoop>
#include <QObject>
#include <QTimer>

namespace platform {

// A wait's event loop. Quit() ends it, and wakes it again every kWakeMs until its Exec() has
// returned: a handler run inside the wait may quit it and then go on handling events itself
// (a cancel given in a handler that yields or runs a loop of its own, the fetch below it).
// Qt's event dispatcher on Windows clears the quit's interrupt at the handler's first
// processEvents(), and once the handler has returned the wait would sleep on until some
// other event came (the site's next bytes, the deadline): a cancelled fetch would end only
// then. Linux's dispatcher returns to the wait's loop at once.
class WaitLoop
{
public:
    static constexpr int kWakeMs = 10;

    WaitLoop() { m_wake.setInterval(kWakeMs); }
    void Quit()
    {
        m_loop.quit();
        m_wake.start(); // its timeout only wakes the dispatcher
    }
    int Exec()
    {
        const int code = m_loop.exec();
        m_wake.stop();
        return code;
    }
    // Ends the wait at signal of sender.
    template <typename Sender, typename Signal>
    void QuitAt(const Sender *sender, Signal signal)
    {
        QObject::connect(sender, signal, &m_loop, [this] { Quit(); });
    }

private:
    QEventLoop m_loop;
    QTimer m_wake;
};

} // namespace platform
