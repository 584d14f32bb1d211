// pelora-local-service [--seed demo|FILE] [--port N]: runs the loopback service on 127.0.0.1 until stopped.
// The first line of output is the origin, so scripts can start it on port 0 and read where it listens.

#include "local_service/demo_media.h"
#include "local_service/demo_pictures.h"
#include "local_service/live_desk.h"
#include "local_service/local_service.h"
#include "local_service/square_board.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>
#include <exception>

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("pelora-local-service"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Loopback stand-in for the Pelora service"));
    parser.addHelpOption();
    const QCommandLineOption seedOption(
        QStringLiteral("seed"), QStringLiteral("\"demo\" or a JSON seed file; empty state without it."),
        QStringLiteral("demo|FILE"));
    const QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("Port; 0 picks a free one."),
                                        QStringLiteral("N"), QStringLiteral("0"));
    parser.addOption(seedOption);
    parser.addOption(portOption);
    parser.process(app);

    bool portOk = false;
    const uint port = parser.value(portOption).toUInt(&portOk);
    if (!portOk || port > 65535) {
        std::fprintf(stderr, "pelora-local-service: --port needs a number from 0 to 65535\n");
        return 2;
    }

    localsvc::StateStore state;
    try {
        const QString seed = parser.value(seedOption);
        if (seed == QLatin1String("demo")) {
            state = localsvc::StateStore::demo();
        } else if (!seed.isEmpty()) {
            state = localsvc::StateStore::fromFile(seed);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "pelora-local-service: %s\n", e.what());
        return 1;
    }

    localsvc::LocalService service(std::move(state));
    if (parser.value(seedOption) == QLatin1String("demo")) {
        service.square().seedDemo();
        service.live().seedDemo();
        service.live().seedEarningsDemo();
        localsvc::seedDemoPictureMessages(service);
        localsvc::seedDemoMediaMessages(service);
    }
    if (!service.listen(quint16(port))) {
        std::fprintf(stderr, "pelora-local-service: cannot listen on 127.0.0.1:%u\n", port);
        return 1;
    }
    std::printf("%s\n", qPrintable(service.origin()));
    std::fflush(stdout);
    return app.exec();
}
