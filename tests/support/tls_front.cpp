// SPDX-License-Identifier: GPL-3.0-or-later
// tls_front: the TLS side of TlsFixture, for test programs whose own TLS backend cannot be
// a server (under Wine, Schannel cannot use the test's key). Listens for commands on
// 127.0.0.1 (port 0 picks one; it prints "tls_front listening on PORT"). One command a line
// on a connection, each answered with one line:
//
//   serve CERTIFICATE PLAINPORT   a TlsFront with that TlsFixture::Certificate (its number)
//                                 in front of 127.0.0.1:PLAINPORT; answers its port, or 0
//   handshakes                    how many handshakes that front has completed
//
// The front lives as long as the connection that asked for it.
#include "tlsfixture.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include <cstdio>

namespace {

// The connection's front, if it has asked for one, is its child.
void Answer(QTcpSocket *control, const QByteArray &line)
{
    auto *front = control->findChild<TlsFront *>();
    const QList<QByteArray> words = line.simplified().split(' ');
    if (words.size() == 3 && words[0] == TlsFixture::kServeCommand && !front) {
        bool certificateOk = false;
        bool portOk = false;
        const int certificate = words[1].toInt(&certificateOk);
        const quint16 plainPort = words[2].toUShort(&portOk);
        if (certificateOk && portOk && certificate >= int(TlsFixture::Certificate::Good)
            && certificate <= int(TlsFixture::Certificate::UnknownCa)) {
            front = new TlsFront(TlsFixture::CertificatePem(TlsFixture::Certificate(certificate)),
                                 TlsFixture::ServerKeyPem(), plainPort, control);
            control->write(QByteArray::number(front->Listen() ? front->Port() : 0) + '\n');
            return;
        }
    } else if (words.size() == 1 && words[0] == TlsFixture::kHandshakesCommand && front) {
        control->write(QByteArray::number(front->Handshakes()) + '\n');
        return;
    }
    std::fprintf(stderr, "tls_front: cannot do \"%s\"\n", line.trimmed().constData());
    control->write("0\n");
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const quint16 port = argc > 1 ? QByteArray(argv[1]).toUShort() : 0;
    QTcpServer commands;
    if (!commands.listen(QHostAddress::LocalHost, port)) {
        std::fprintf(stderr, "tls_front: cannot listen on 127.0.0.1:%u: %s\n", unsigned(port),
                     qPrintable(commands.errorString()));
        return 1;
    }
    QObject::connect(&commands, &QTcpServer::newConnection, &commands, [&commands] {
        while (QTcpSocket *control = commands.nextPendingConnection()) {
            QObject::connect(control, &QIODevice::readyRead, control, [control] {
                while (control->canReadLine())
                    Answer(control, control->readLine());
            });
            // The front goes with its connection.
            QObject::connect(control, &QAbstractSocket::disconnected, control,
                             &QObject::deleteLater);
        }
    });
    std::printf("tls_front listening on %u\n", unsigned(commands.serverPort()));
    std::fflush(stdout);
    return app.exec();
}
