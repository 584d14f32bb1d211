/*
 * Plays a SignalR server on one loopback port. Each TCP connection is first read as HTTP: a
 * WebSocket upgrade is passed to m_ws, which does not listen itself, and other requests are
 * answered by onHttp or as a negotiation. Once upgraded, the client's text is cut into records,
 * the first taken as the handshake and the rest as hub messages. One client is current at a time,
 * and a newer one replaces it.
 */
#include "support/fake_hub.h"

#include <QTcpSocket>

FakeHub::FakeHub()
    : m_ws(QStringLiteral("fake hub"), QWebSocketServer::NonSecureMode) {
    connect(&m_tcp, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = m_tcp.nextPendingConnection()) {
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onHttpData(socket); });
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
    connect(&m_ws, &QWebSocketServer::newConnection, this, [this] {
        while (QWebSocket* socket = m_ws.nextPendingConnection()) {
            socket->setParent(this);
            // The earlier client is cut off before m_client moves on; anything it still delivers
            // is ignored by onClientText().
            if (m_client) {
                m_client->abort();
            }
            m_client = socket;
            // onHttpData() stored this socket just before handing it to m_ws, so it is the TCP
            // connection under the new WebSocket. freezeClient() needs it.
            m_clientTcp = m_lastUpgraded;
            // A new connection begins with its own handshake, so a half-received record and the
            // old handshake flag must not carry over.
            m_clientBuffer.clear();
            m_clientHandshakeSeen = false;
            connect(socket, &QWebSocket::textMessageReceived, this,
                    [this, socket](const QString& text) { onClientText(socket, text); });
            connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
    // Port 0 lets the system pick a free port, so several hubs can run side by side; hubUrl()
    // reads the chosen one back.
    if (!m_tcp.listen(QHostAddress::LocalHost, 0)) {
        qFatal("fake hub: cannot listen");
    }
}

QUrl FakeHub::hubUrl(const QByteArray& query) const {
    QUrl url(QStringLiteral("http://127.0.0.1:%1/hub").arg(m_tcp.serverPort()));
    if (!query.isEmpty()) {
        // StrictMode expects a query that is already percent-encoded and does not try to correct
        // it as the tolerant mode would.
        url.setQuery(QString::fromLatin1(query), QUrl::StrictMode);
    }
    return url;
}

int FakeHub::pingsReceived() const {
    int count = 0;
    for (const auto& message : received) {
        // Type 6 is a SignalR ping. A message without a type counts as 0 here.
        if (message.value("type", 0) == 6) {
            ++count;
        }
    }
    return count;
}

bool FakeHub::clientConnected() const {
    return m_client && m_client->state() == QAbstractSocket::ConnectedState;
}

void FakeHub::sendFrame(const QByteArray& text) {
    if (m_client) {
        // Goes out as one WebSocket message with no record separator added, so a test can send
        // part of a record or several joined together.
        m_client->sendTextMessage(QString::fromUtf8(text));
    }
}

void FakeHub::dropClient() {
    if (m_client) {
        // Aborting skips the WebSocket closing handshake, so the client sees a lost connection and
        // not an orderly close.
        m_client->abort();
    }
}

void FakeHub::freezeClient() {
    // The WebSocket reads through the TCP socket it took over; cut that line and it hears nothing more.
    // A small read buffer keeps Qt from draining the kernel's buffers behind our back.
    if (m_clientTcp) {
        QObject::disconnect(m_clientTcp, &QTcpSocket::readyRead, nullptr, nullptr);
        m_clientTcp->setReadBufferSize(1024);
    }
}

void FakeHub::onHttpData(QTcpSocket* socket) {
    // Peeking leaves the bytes in the socket. The head may arrive in pieces, and each readyRead
    // looks at it again from the start until the blank line is there.
    const QByteArray data = socket->peek(socket->bytesAvailable());
    const qsizetype headEnd = data.indexOf("\r\n\r\n");
    if (headEnd < 0) {
        return;
    }
    const QList<QByteArray> lines = data.left(headEnd).split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    HttpRequest request{requestLine.value(0), requestLine.value(1), {}};
    QByteArray upgrade;
    qsizetype contentLength = 0;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        // Only the first colon separates name and value, so a value may contain colons itself.
        // Names are lower-cased because HTTP header names ignore case.
        const qsizetype colon = line.indexOf(':');
        const QByteArray name = line.left(colon).trimmed().toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (name == "authorization") {
            request.authorization = value;
        } else if (name == "upgrade") {
            upgrade = value.toLower();
        } else if (name == "content-length") {
            contentLength = value.toLongLong();
        }
    }

    if (upgrade == "websocket") {
        // Only peeked: the WebSocket server reads the same request again from the socket.
        upgrades << request;
        // The WebSocket takes the socket over, deletion included.
        QObject::disconnect(socket, nullptr, this, nullptr);
        QObject::disconnect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        m_lastUpgraded = socket;
        m_ws.handleConnection(socket);
        // The request has already arrived, so the socket may never signal it again. Emitting
        // readyRead by hand makes m_ws read it; otherwise the upgrade could hang.
        Q_EMIT socket->readyRead();
        return;
    }

    // Waits for the whole body. With 100 bytes before the blank line and a Content-Length of 20,
    // 124 bytes are needed, and the body starts at offset 104.
    if (data.size() < headEnd + 4 + contentLength) {
        return;
    }
    const QByteArray requestBody = socket->read(headEnd + 4 + contentLength).mid(headEnd + 4);
    if (onHttp) {
        // onHttp gets the first say. When it returns nothing, the request is treated as a
        // negotiation whatever its path.
        if (const auto answer = onHttp(request, requestBody)) {
            const QByteArray response = "HTTP/1.1 " + QByteArray::number(answer->first) + " Status\r\n" +
                                        "Content-Type: application/json\r\nConnection: close\r\n" +
                                        "Content-Length: " + QByteArray::number(answer->second.size()) +
                                        "\r\n\r\n" + answer->second;
            socket->write(response);
            socket->disconnectFromHost();
            return;
        }
    }
    negotiations << request;
    // The request is recorded but the socket stays open without a reply, so the client is left
    // waiting.
    if (!answerNegotiate) {
        return;
    }
    ++m_negotiated;
    QByteArray body =
        negotiateBody.value_or(QByteArrayLiteral(R"({"negotiateVersion":1,"connectionId":"conn-%1",)"
                                                 R"("connectionToken":"token-%1",)"
                                                 R"("availableTransports":[{"transport":"WebSockets",)"
                                                 R"("transferFormats":["Text","Binary"]}]})"));
    // Each "%1" becomes the running number, also in a body set by the test: the first default
    // answer holds conn-1 and token-1, the second conn-2 and token-2.
    body.replace("%1", QByteArray::number(m_negotiated));
    QByteArray response = "HTTP/1.1 " + QByteArray::number(negotiateStatus) + " Status\r\n" +
                          "Content-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                          QByteArray::number(body.size()) + "\r\n\r\n" + body;
    socket->write(response);
    socket->disconnectFromHost();
}

void FakeHub::onClientText(QWebSocket* socket, const QString& text) {
    if (socket != m_client) {
        return;
    }
    m_clientBuffer += text.toUtf8();
    qsizetype end;
    // SignalR ends each JSON record with the byte 0x1e, and records need not line up with
    // WebSocket messages. Of "A", 0x1e, "B" the loop handles A now and keeps B until its own
    // separator arrives.
    while ((end = m_clientBuffer.indexOf('\x1e')) >= 0) {
        const QByteArray record = m_clientBuffer.left(end);
        m_clientBuffer.remove(0, end + 1);
        // The first record is the protocol handshake, so it is kept as raw bytes and not counted
        // in received. With handshakeAnswer unset the client gets no reply to it.
        if (!m_clientHandshakeSeen) {
            m_clientHandshakeSeen = true;
            handshakes << record;
            if (handshakeAnswer) {
                sendRecord(*handshakeAnswer);
            }
            continue;
        }
        const auto message = nlohmann::ordered_json::parse(record.begin(), record.end());
        received << message;
        // Type 1 is an invocation, and only one with an invocationId expects an answer. Others are
        // just recorded, and an empty result from onInvocation leaves the client's call open.
        if (message.value("type", 0) == 1 && message.contains("invocationId") && onInvocation) {
            if (const auto reply = onInvocation(message)) {
                sendRecord(*reply);
            }
        }
    }
}
