#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QObject>
#include <QProcess>
#include <QSocketNotifier>
#include <QString>

#include <cstdio>
#include <functional>
#include <iostream>
#include <string>

// A benchmark whose load (the local service and the other people) runs in a second process started as
// `program --load`, so the measured process does the client's work alone.

// Load side: announces the service's port, hands every input line to `onLine` and quits when the input
// closes. Returns the application's exit code.
inline int serveLoadCommands(QCoreApplication& app, quint16 port,
                             std::function<void(const std::string&)> onLine) {
    std::printf("port %u\n", unsigned(port));
    std::fflush(stdout);
    QSocketNotifier input(0, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        std::string line;
        if (!std::getline(std::cin, line)) {
            input.setEnabled(false);
            app.quit();
        } else {
            onLine(line);
        }
    });
    return app.exec();
}

// One line of the load process's output, "" when none came in time.
inline QString readLoadLine(QProcess& child, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    while (!child.canReadLine() && !deadline.hasExpired()) {
        child.waitForReadyRead(100);
    }
    return QString::fromUtf8(child.readLine()).trimmed();
}

// Measured side: starts the load process; the origin of its service, or "" (said on stderr) when it did
// not start.
inline QString startLoadProcess(QProcess& child, const QString& program) {
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(program, {QStringLiteral("--load")});
    const QString portLine = readLoadLine(child, 10'000);
    if (!portLine.startsWith(u"port ")) {
        std::fprintf(stderr, "the load process did not start: %s\n", qPrintable(portLine));
        return QString();
    }
    return QStringLiteral("http://127.0.0.1:%1").arg(portLine.mid(5));
}

// Closes the load process's input, which ends it; kills it when it does not end within 10 s.
inline void stopLoadProcess(QProcess& child) {
    child.closeWriteChannel();
    if (!child.waitForFinished(10'000)) {
        child.kill();
        child.waitForFinished();
    }
}
