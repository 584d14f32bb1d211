/*
 * Accepts loopback connections and holds them unanswered, while a process-wide list of live
 * servers lets one static call count what is still open. The constructor enters each server in
 * that list and the destructor removes it, so the count does not touch a destroyed server.
 */
#include "support/silent_server.h"

#include <QHostAddress>

#include <algorithm>
#include <vector>

namespace {

std::vector<const SilentServer*>& liveServers() {
    static std::vector<const SilentServer*> servers;
    return servers;
}

} // namespace

SilentServer::SilentServer() {
    QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
        while (QTcpSocket* socket = m_server.nextPendingConnection()) {
            m_held.append(socket);
        }
    });
    // With no port given the system picks a free one, which origin() reads back.
    m_server.listen(QHostAddress::LocalHost);
    liveServers().push_back(this);
}

SilentServer::~SilentServer() {
    std::erase(liveServers(), this);
}

QString SilentServer::origin() const {
    return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort());
}

int SilentServer::connectionsHeld() {
    int held = 0;
    for (const SilentServer* server : liveServers()) {
        held += int(
            std::count_if(server->m_held.begin(), server->m_held.end(), [](const QPointer<QTcpSocket>& s) {
                return s && s->state() == QAbstractSocket::ConnectedState;
            }));
    }
    return held;
}
