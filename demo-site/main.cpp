// kestrane-demo-site: a local score site for trying the retriever without the real one.

#include "catalogue.h"
#include "pages.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QHostAddress>
#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QHttpServerResponse>
#include <QUrlQuery>

#include <cstdio>

namespace {

using Status = QHttpServerResponse::StatusCode;

QHttpServerResponse Page(QByteArray body)
{
    return QHttpServerResponse(demosite::kMimeType, std::move(body));
}

QHttpServerResponse NotFound()
{
    return QHttpServerResponse("text/plain; charset=us-ascii", "404 not found\n", Status::NotFound);
}

// "/wap.dll" is both the second country page and every league page; the query decides.
QHttpServerResponse WapDll(const demosite::Catalogue &catalogue, const QHttpServerRequest &request)
{
    // The router takes its path as a pattern in which '.' matches any character.
    if (request.url().path() != QLatin1String("/wap.dll"))
        return NotFound();
    const QUrlQuery query = request.query();
    if (query.hasQueryItem(QStringLiteral("c"))) {
        const demosite::Country *country =
            catalogue.find(query.queryItemValue(QStringLiteral("c"), QUrl::FullyDecoded));
        return country ? Page(demosite::LeaguePage(*country)) : NotFound();
    }
    if (query.queryItemValue(QStringLiteral("p")) == QLatin1String("more"))
        return Page(demosite::CountryPage(catalogue, 1));
    return NotFound();
}

int Fail(const QString &message)
{
    std::fprintf(stderr, "kestrane-demo-site: %s\n", qUtf8Printable(message));
    return 1;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kestrane-demo-site"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Serves the demo score site on 127.0.0.1."));
    parser.addHelpOption();
    const QCommandLineOption dataOption(QStringLiteral("data"),
                                        QStringLiteral("Folder holding catalogue.txt."),
                                        QStringLiteral("DIR"),
                                        QStringLiteral(KESTRANE_DEMO_DATA_DIR));
    const QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("Port to listen on."),
                                        QStringLiteral("N"), QStringLiteral("8480"));
    parser.addOption(dataOption);
    parser.addOption(portOption);
    parser.process(app);

    bool portOk = false;
    const uint port = parser.value(portOption).toUInt(&portOk);
    if (!portOk || port == 0 || port > 65535)
        return Fail(QStringLiteral("--port wants a number from 1 to 65535"));

    demosite::Catalogue catalogue;
    QString error;
    if (!demosite::LoadCatalogue(parser.value(dataOption), catalogue, error))
        return Fail(error);

    QHttpServer server;
    server.route(QStringLiteral("/"), QHttpServerRequest::Method::Get,
                 [&catalogue] { return Page(demosite::CountryPage(catalogue, 0)); });
    server.route(QStringLiteral("/wap.dll"), QHttpServerRequest::Method::Get,
                 [&catalogue](const QHttpServerRequest &request) { return WapDll(catalogue, request); });
    server.setMissingHandler([](const QHttpServerRequest &, QHttpServerResponder &&responder) {
        NotFound().write(std::move(responder));
    });

    // Loopback only: the site is for trying the retriever on this machine.
    if (server.listen(QHostAddress::LocalHost, quint16(port)) == 0)
        return Fail(QStringLiteral("cannot listen on 127.0.0.1:%1 (is the port in use?)").arg(port));

    std::printf("kestrane-demo-site: serving on http://127.0.0.1:%u\n", port);
    std::fflush(stdout);
    return app.exec();
}
