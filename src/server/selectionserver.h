// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "server/selectionprotocol.h"

#include <QObject>
#include <QString>
#include <QTimer>

namespace platform {
class SocketControl;
}

// What the selection server needs of the window: the two fields it sends, the Info
// caption it writes, the note it shows after that caption while it cannot listen, with a
// longer description of it (both empty: none), and the "Listen(Send)" button it disables.
class SelectionHost
{
public:
    virtual ~SelectionHost() = default;
    virtual QString NameText() const = 0;
    virtual QString SettingText() const = 0;
    virtual void SetInfoCaption(const QString &caption) = 0;
    virtual void SetInfoNote(const QString &note, const QString &description) = 0;
    virtual void SetListenButtonEnabled(bool enabled) = 0;
};

namespace SelectionServerTexts {
inline const QString kInfoSent = QStringLiteral("Info: (Sent.)");
// Shown after the Info caption while the port (%1) cannot be listened on: held by another
// program, or refused for another reason (%2: the system's words). Short, to fit the
// frame's caption in a large font; the description, for the tooltip and screen readers,
// says the rest. The server keeps trying meanwhile.
inline const QString kPortTakenNote = QStringLiteral("(Port %1 taken; retrying.)");
inline const QString kPortTakenDescription =
    QStringLiteral("Port %1 is taken by another program, so companion programs cannot get the "
                   "selection. The program keeps trying, and serves it once the port is free.");
inline const QString kCannotListenNote = QStringLiteral("(Port %1 unavailable; retrying.)");
inline const QString kCannotListenDescription =
    QStringLiteral("The program cannot listen on port %1 (%2), so companion programs cannot get "
                   "the selection. It keeps trying.");
} // namespace SelectionServerTexts

// Serves the shown selection to one client at a time, one message per connection, and
// listens again after each client has gone. The message is complete once it is handed
// over, so a client that keeps the connection open past the idle interval is closed by
// the server, exactly as if it had closed itself; until then no one else can connect.
class SelectionServer : public QObject
{
    Q_OBJECT
public:
    static constexpr quint16 ListenPort = SelectionProtocol::kListenPort;
    static constexpr int kRetryIntervalMs = 2000;
    static constexpr int kClientIdleMs = 30000;

    SelectionServer(platform::SocketControl &winsock, SelectionHost &host,
                    QObject *parent = nullptr);

    void StartListening();
    void OnConnectionRequest(qint32 requestId);
    void OnClose();

    bool Sent() const { return m_sent; }

    // How often a failed Listen is tried again; tests shorten it.
    void SetRetryInterval(int ms) { m_retry.setInterval(ms); }
    // How long a served client may keep its connection open; tests shorten it.
    void SetClientIdleInterval(int ms) { m_idle.setInterval(ms); }

private:
    void OnClientIdle();

    platform::SocketControl &m_winsock;
    SelectionHost &m_host;
    bool m_sent = false;
    bool m_reportedFailure = false;
    QTimer m_retry;
    QTimer m_idle;
};
