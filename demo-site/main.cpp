// SPDX-License-Identifier: GPL-3.0-or-later
// kestrane-demo-site: a local score site for trying the retriever without the real one.

#include "catalogue.h"
#include "pages.h"
#include "slowbody.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QHttpServerResponse>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslServer>
#include <QTcpServer>
#include <QUrlQuery>

#include <cstdio>

namespace {

using Status = QHttpServerResponse::StatusCode;

// No status is passed, so the response goes out with the default, 200 OK.
QHttpServerResponse Page(QByteArray body)
{
    return QHttpServerResponse(demosite::kMimeType, std::move(body));
}

// Used both for paths without a route and for /wap.dll queries that name no page.
QHttpServerResponse NotFound()
{
    return QHttpServerResponse("text/plain; charset=us-ascii", "404 not found\n", Status::NotFound);
}

#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
using Responder = QHttpServerResponder &;
// This pair of Send() and Responder, and its counterpart for older Qt below, hide the version
// difference, so WapDll() can take a plain reference in both cases.
void Send(QHttpServerResponder &responder, const QHttpServerResponse &response)
{
    responder.sendResponse(response);
}
#else
using Responder = QHttpServerResponder &&;
// Before Qt 6.8 write() wants an rvalue, hence the cast. The caller must not use the responder
// again after this.
void Send(QHttpServerResponder &responder, const QHttpServerResponse &response)
{
    response.write(std::move(responder));
}
#endif

// The countries whose league pages are sent slowly (--stall, --trickle), by code.
struct SlowPages
{
    // Empty when the option was not given. main() has checked that a code set here exists and that
    // the two differ.
    QString stall;
    QString trickle;
};

// "/wap.dll" is both the second country page and every league page; the query decides.
void WapDll(const demosite::Catalogue &catalogue, const SlowPages &slow, bool logging,
            const QHttpServerRequest &request, QHttpServerResponder &responder)
{
    // The router takes its path as a pattern in which '.' matches any character.
    if (request.url().path() != QLatin1String("/wap.dll"))
        return Send(responder, NotFound());
    // c is looked at before p, so a query with both gets the league page.
    const QUrlQuery query = request.query();
    if (query.hasQueryItem(QStringLiteral("c"))) {
        const QString code = query.queryItemValue(QStringLiteral("c"), QUrl::FullyDecoded);
        const demosite::Country *country = catalogue.find(code);
        // An empty c= ends here too, since the parser demands at least one character in a code. It
        // therefore never reaches the comparison below, where it would equal an unset stall or
        // trickle.
        if (!country)
            return Send(responder, NotFound());
        if (code != slow.stall && code != slow.trickle)
            return Send(responder, Page(demosite::LeaguePage(*country)));
        // The responder takes over the device made here, and the page goes out after this function
        // has returned. Since the code matched one of the two, anything but stall must be trickle.
        // The path and query passed along are the same text that Log() prints, so the line about
        // the connection's end can be matched to its request.
        demosite::SendSlowly(responder, demosite::LeaguePage(*country),
                             code == slow.stall ? demosite::SlowBody::Pace::Stall
                                                : demosite::SlowBody::Pace::Trickle,
                             request.url().toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority),
                             logging);
        return;
    }
    // Only p=more leads to the second country page. A bare /wap.dll or any other value of p falls
    // through to the 404.
    if (query.queryItemValue(QStringLiteral("p")) == QLatin1String("more"))
        return Send(responder, Page(demosite::CountryPage(catalogue, 1)));
    Send(responder, NotFound());
}

// With --log, a line on standard output for every request, as it came: its path and query.
// The end-to-end test counts the program's page fetches by them.
void Log(bool logging, const QHttpServerRequest &request)
{
    if (!logging)
        return;
    // The encoded bytes are a temporary that lives until the end of this statement, long enough
    // for printf to read them.
    std::printf("kestrane-demo-site: asked for %s\n",
                request.url().toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority).constData());
    // Standard output is usually block-buffered when it goes to a pipe or file, so without the
    // flush a program reading the lines would see them late.
    std::fflush(stdout);
}

// The catalogue that ships with the site: beside the installed program (bin/../share/...),
// wherever the install tree or package was put; in a build tree, the same place links to
// the source tree's.
QString DefaultDataDir()
{
    // applicationDirPath() needs the application object, so this may be called only after main()
    // has created it.
    const QDir beside(QCoreApplication::applicationDirPath() + QLatin1Char('/')
                      + QStringLiteral(KESTRANE_DEMO_DATA_FROM_BINDIR));
    // This tidies the path without checking that the folder exists. A missing one shows up when
    // LoadCatalogue() opens the file.
    return beside.absolutePath();
}

// Returns the exit code, so that main() can report and leave in one statement.
int Fail(const QString &message)
{
    std::fprintf(stderr, "kestrane-demo-site: %s\n", qUtf8Printable(message));
    return 1;
}

// Failure shows only in error, as an empty result may also come from an empty file. On success
// error is not touched, so the caller must clear it beforehand.
QByteArray ReadFile(const QString &path, QString &error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return {};
    }
    return file.readAll();
}

// The TLS side of https: the PEM certificate (optionally followed by its chain) and key.
bool LoadTls(const QString &certificatePath, const QString &keyPath, QSslConfiguration &tls,
             QString &error)
{
    // Both checks after ReadFile() test error for emptiness, so a message left from earlier would
    // look like a failed read.
    error.clear();
    const QList<QSslCertificate> chain =
        QSslCertificate::fromData(ReadFile(certificatePath, error), QSsl::Pem);
    if (!error.isEmpty())
        return false;
    // The file was readable but no certificate could be parsed from it, which gives an empty list
    // and not an error.
    if (chain.isEmpty()) {
        error = QStringLiteral("%1 holds no PEM certificate").arg(certificatePath);
        return false;
    }
    const QByteArray keyPem = ReadFile(keyPath, error);
    if (!error.isEmpty())
        return false;
    // The constructor must be told the algorithm and gives a null key when the data does not fit
    // it, so RSA is tried first and EC second. No passphrase is passed, so an encrypted key stays
    // null both times.
    QSslKey key(keyPem, QSsl::Rsa, QSsl::Pem);
    if (key.isNull())
        key = QSslKey(keyPem, QSsl::Ec, QSsl::Pem);
    if (key.isNull()) {
        error = QStringLiteral("%1 holds no unencrypted PEM RSA or EC key").arg(keyPath);
        return false;
    }
    // tls is written only from here on, after both files have proved usable. The chain keeps the
    // order of the file, in which the server's own certificate has to come first.
    tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificateChain(chain);
    tls.setPrivateKey(key);
    tls.setPeerVerifyMode(QSslSocket::VerifyNone); // clients show no certificate
    return true;
}

} // namespace

// Options, catalogue and TLS files are all checked before the port is opened, so a bad setup ends
// with exit code 1 and never accepts a connection.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kestrane-demo-site"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Serves the demo score site on 127.0.0.1."));
    parser.addHelpOption();
    // The default is worked out while the options are being built, so app must already exist at
    // this point.
    const QCommandLineOption dataOption(QStringLiteral("data"),
                                        QStringLiteral("Folder holding catalogue.txt."),
                                        QStringLiteral("DIR"), DefaultDataDir());
    const QCommandLineOption portOption(QStringLiteral("port"),
                                        QStringLiteral("Port to listen on."), QStringLiteral("N"),
                                        QString::number(KESTRANE_DEMO_SITE_PORT));
    const QCommandLineOption
        tlsOption(QStringLiteral("tls"),
                  QStringLiteral(
                      "Serve https with the certificate CERT and its key KEY (PEM files)."));
    const QCommandLineOption logOption(QStringLiteral("log"),
                                       QStringLiteral(
                                           "Print the path and query of every request served, "
                                           "and when a slow page's connection ended."));
    const QCommandLineOption stallOption(QStringLiteral("stall"),
                                         QStringLiteral(
                                             "Send the league page of country CODE only half, then "
                                             "nothing more, holding the connection open."),
                                         QStringLiteral("CODE"));
    const QCommandLineOption
        trickleOption(QStringLiteral("trickle"),
                      QStringLiteral("Send the league page of country CODE one byte every %1 s.")
                          .arg(demosite::SlowBody::kTrickleIntervalMs / 1000),
                      QStringLiteral("CODE"));
    parser.addOption(dataOption);
    parser.addOption(portOption);
    parser.addOption(tlsOption);
    parser.addOption(logOption);
    parser.addOption(stallOption);
    parser.addOption(trickleOption);
    parser.addPositionalArgument(QStringLiteral("CERT KEY"), QStringLiteral("With --tls only."),
                                 QStringLiteral("[CERT KEY]"));
    // For --help and for unknown options this call prints its text and ends the program itself.
    parser.process(app);

    const bool logging = parser.isSet(logOption);
    const bool tls = parser.isSet(tlsOption);
    const QStringList tlsFiles = parser.positionalArguments();
    // --tls is a plain switch; its two files arrive as positional arguments. Exactly two are
    // needed with it and none without it.
    if (tlsFiles.size() != (tls ? 2 : 0))
        return Fail(tls ? QStringLiteral("--tls wants a certificate file and a key file")
                        : QStringLiteral("unexpected arguments (certificate files go with --tls)"));

    bool portOk = false;
    const uint port = parser.value(portOption).toUInt(&portOk);
    // Text such as "80x" or "-1" fails the conversion. Zero is refused because listen() would take
    // it as any free port, and the upper limit keeps the later cast to quint16 from cutting the
    // number.
    if (!portOk || port == 0 || port > 65535)
        return Fail(QStringLiteral("--port wants a number from 1 to 65535"));

    demosite::Catalogue catalogue;
    QString error;
    if (!demosite::LoadCatalogue(parser.value(dataOption), catalogue, error))
        return Fail(error);

    const SlowPages slow { parser.value(stallOption), parser.value(trickleOption) };
    // A mistyped code would otherwise go unnoticed, with every page simply sent at full speed.
    for (const QString &code : { slow.stall, slow.trickle }) {
        if (!code.isEmpty() && !catalogue.find(code))
            return Fail(QStringLiteral("no country with the code '%1' in the catalogue").arg(code));
    }
    // One page cannot be sent both ways; WapDll() would pick the stall and silently ignore the
    // trickle.
    if (!slow.stall.isEmpty() && slow.stall == slow.trickle)
        return Fail(QStringLiteral("--stall and --trickle name the same country"));

    QSslConfiguration tlsConfiguration;
    if (tls && !LoadTls(tlsFiles.at(0), tlsFiles.at(1), tlsConfiguration, error))
        return Fail(error);

    // The handlers below hold references to catalogue and slow. Both are declared earlier in
    // main(), so they outlive the server and must not be moved after it or into a smaller scope.
    QHttpServer server;
    server.route(QStringLiteral("/"), QHttpServerRequest::Method::Get,
                 [&catalogue, logging](const QHttpServerRequest &request) {
                     Log(logging, request);
                     return Page(demosite::CountryPage(catalogue, 0));
                 });
    // Takes the responder instead of returning a response, because a slow page is still being sent
    // after the handler has finished.
    server.route(QStringLiteral("/wap.dll"), QHttpServerRequest::Method::Get,
                 [&catalogue, &slow, logging](const QHttpServerRequest &request,
                                              Responder responder) {
                     Log(logging, request);
                     WapDll(catalogue, slow, logging, request, responder);
                 });
    // Qt 6.8 changed the missing handler to take its responder by reference, with a
    // context object, and replaced QHttpServerResponse::write() by sendResponse().
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
    server.setMissingHandler(&server,
                             [logging](const QHttpServerRequest &request,
                                       QHttpServerResponder &responder) {
                                 // Requests that match no route are logged as well, so the log
                                 // also shows wrong addresses a client asks for.
                                 Log(logging, request);
                                 responder.sendResponse(NotFound());
                             });
#else
    server.setMissingHandler(
        [logging](const QHttpServerRequest &request, QHttpServerResponder &&responder) {
            Log(logging, request);
            NotFound().write(std::move(responder));
        });
#endif

    // Loopback only: the site is for trying the retriever on this machine. The server socket
    // is ours (a QSslServer for https) and bound to the HTTP server, which works alike
    // before and after Qt 6.8 (where QHttpServer::listen() and sslSetup() went away and
    // bind() began to report failure).
    QTcpServer *tcp = nullptr;
    if (tls) {
        // The HTTP server is the parent, so the socket server is deleted with it, also when main()
        // leaves early below.
        auto *ssl = new QSslServer(&server);
        // Set before listening starts, so that the first connection already finds the certificate
        // and key.
        ssl->setSslConfiguration(tlsConfiguration);
        tcp = ssl;
    } else {
        tcp = new QTcpServer(&server);
    }
    // Has to come before bind(), which expects a server that is already listening.
    if (!tcp->listen(QHostAddress::LocalHost, quint16(port)))
        return Fail(
            QStringLiteral("cannot listen on 127.0.0.1:%1 (is the port in use?)").arg(port));
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
    if (!server.bind(tcp))
        return Fail(QStringLiteral("cannot serve on 127.0.0.1:%1").arg(port));
#else
    server.bind(tcp);
#endif

    // Printed only once the port is open and bound, and flushed at once, so a script that starts
    // the site can wait for this line before sending requests.
    std::printf("kestrane-demo-site: serving on %s://127.0.0.1:%u\n", tls ? "https" : "http", port);
    std::fflush(stdout);
    return app.exec();
}
