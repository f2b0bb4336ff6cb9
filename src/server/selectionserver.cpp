// SPDX-License-Identifier: GPL-3.0-or-later
#include "server/selectionserver.h"

#include "platform/network/socketcontrol.h"
#include "server/selectionmessage.h"

#include <QDebug>

SelectionServer::SelectionServer(platform::SocketControl &winsock, SelectionHost &host,
                                 QObject *parent)
    : QObject(parent), m_winsock(winsock), m_host(host)
{
    // Precise timers: Qt lets a coarse timer of this length fire up to 5 % early, and a
    // client's idle close or the next try must not come before its interval.
    m_retry.setSingleShot(true);
    m_retry.setTimerType(Qt::PreciseTimer);
    m_retry.setInterval(kRetryIntervalMs);
    connect(&m_retry, &QTimer::timeout, this, &SelectionServer::StartListening);
    m_idle.setSingleShot(true);
    m_idle.setTimerType(Qt::PreciseTimer);
    m_idle.setInterval(kClientIdleMs);
    connect(&m_idle, &QTimer::timeout, this, &SelectionServer::OnClientIdle);
    connect(&m_winsock, &platform::SocketControl::ConnectionRequest, this,
            &SelectionServer::OnConnectionRequest);
    connect(&m_winsock, &platform::SocketControl::Closed, this, &SelectionServer::OnClose);
    // Listening again, and retrying until it works, as after any failed Listen.
    connect(&m_winsock, &platform::SocketControl::ListenerLost, this,
            &SelectionServer::StartListening);
}

void SelectionServer::StartListening()
{
    m_retry.stop();
    m_idle.stop();
    m_host.SetListenButtonEnabled(false);
    m_winsock.Close();
    if (m_winsock.Listen()) {
        if (m_reportedFailure)
            m_host.SetInfoNote(QString(), QString());
        m_reportedFailure = false;
        return;
    }
    // The port may be held by another program for a while: keep running, say so once,
    // and keep trying until it is free. Said in the window, beside the Info caption, for
    // as long as it lasts: until then no companion gets the selection. And said through
    // Qt's message log, as every diagnostic of the program is (on Linux, stderr).
    if (!m_reportedFailure) {
        qWarning("kestrane-retriever: cannot listen on port %u (%s); retrying every %g s",
                 unsigned(m_winsock.LocalPort()), qPrintable(m_winsock.ErrorString()),
                 m_retry.interval() / 1000.0);
        m_reportedFailure = true;
    }
    // Once more on every try: the reason can change while it lasts.
    using namespace SelectionServerTexts;
    const quint16 port = m_winsock.LocalPort();
    if (m_winsock.AddressInUse())
        m_host.SetInfoNote(kPortTakenNote.arg(port), kPortTakenDescription.arg(port));
    else
        m_host.SetInfoNote(kCannotListenNote.arg(port),
                           kCannotListenDescription.arg(port).arg(m_winsock.ErrorString()));
    m_retry.start();
}

void SelectionServer::OnConnectionRequest(qint32 requestId)
{
    if (m_winsock.State() != platform::SocketControl::StateClosed)
        m_winsock.Close(); // from here on nothing listens
    if (!m_winsock.Accept(requestId)) {
        // The client went away before it could be taken; stay deaf no longer.
        StartListening();
        return;
    }
    // Sent only once the message is handed over. A client that reset the connection before
    // it could be written has gone with nothing: the server listens again, and the caption
    // says nothing of it. (Its close is reported from the event loop, never in between.)
    if (!m_winsock.SendData(SelectionMessage(m_host.NameText(), m_host.SettingText()))) {
        StartListening();
        return;
    }
    m_sent = true;
    m_idle.start();
}

// The served client has had its message for the whole idle interval and is still there.
void SelectionServer::OnClientIdle()
{
    if (m_winsock.State() == platform::SocketControl::StateConnected)
        OnClose();
}

void SelectionServer::OnClose()
{
    if (!m_sent)
        return;
    m_host.SetInfoCaption(SelectionServerTexts::kInfoSent);
    StartListening();
}
