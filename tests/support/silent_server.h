#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>

// A loopback server that takes connections and never answers, for the client's time-outs. Clock drives count
// its open connections as held on purpose, so the manual clock moves while a request waits on one.
class SilentServer {
public:
    SilentServer();
    ~SilentServer();
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;

    bool isListening() const { return m_server.isListening(); }
    // "http://127.0.0.1:<port>"
    QString origin() const;
    // Connections taken so far, open or not.
    int connectionsTaken() const { return int(m_held.size()); }
    // Open connections of every silent server of the process.
    static int connectionsHeld();

private:
    QTcpServer m_server;
    QList<QPointer<QTcpSocket>> m_held;
};
