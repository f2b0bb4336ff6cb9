// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>

namespace platform {

// Lets whoever asked for a page give it up. A request that watches a cancellation ends as
// soon as it is cancelled, wherever it is waiting (for TLS, the server or the next bytes):
// its reply is dropped, which closes its connection, and the fetch reports Cancelled.
// Cancelling is for good; a new page is asked for with a new cancellation.
class Cancellation : public QObject
{
    Q_OBJECT
public:
    void Cancel()
    {
        if (m_cancelled)
            return;
        m_cancelled = true;
        emit cancelled();
    }
    bool Cancelled() const { return m_cancelled; }

signals:
    void cancelled();

private:
    bool m_cancelled = false;
};

} // namespace platform
