// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>

namespace platform {

// Lets whoever asked for a page give it up. A request that watches a cancellation (its
// session's, or its own: InternetSession::OpenUrl) ends as soon as it is cancelled, wherever
// it is waiting (for TLS to start, for the server, for the next bytes) or with bytes in hand,
// which it does not read: it reports Cancelled. Its reply is dropped at the cancel itself,
// which ends its transfer and closes a connection still carrying it, even while the wait is
// below other handlers run inside it and so returns only once they have; a connection that
// has carried the whole answer stays its session's (a fetch in a session of its own closes
// the session then, see ScoreSite::FetchPage). Cancelling is for good; a new page is asked
// for with a new cancellation.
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
