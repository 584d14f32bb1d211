/*
 * Turns the bytes of loopback connections into whole HTTP requests and answers them from public
 * fields that a test sets beforehand. Bytes gather in m_buffers until onReadable has a full
 * request, which handle sorts into public key, handshake or anything else. A handshake leaves an
 * entry in issued, where keyFor finds its session key, and its answer is written at once or parked
 * in m_held until release. Writing an answer also closes the connection.
 */
#include "fake_key_server.h"

#include "support/crypto_fixtures.h"

#include <nlohmann/json.hpp>

FakeKeyServer::FakeKeyServer(const QString& privatePem, QObject* parent)
    : QObject(parent)
    , m_privatePem(privatePem) {
    // Port 0 lets the system pick a free port, which origin() then reads back.
    m_server.listen(QHostAddress::LocalHost, 0);
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = m_server.nextPendingConnection()) {
            // As children of m_server the sockets would be deleted with it, after m_buffers, which
            // is declared later and so destroyed first; the destroyed handler below would then
            // touch a dead hash.
            socket->setParent(this);
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadable(socket); });
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QObject::destroyed, this, [this, socket] { m_buffers.remove(socket); });
        }
    });
}

QString FakeKeyServer::origin() const {
    return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort());
}

void FakeKeyServer::onReadable(QTcpSocket* socket) {
    QByteArray& buffer = m_buffers[socket];
    buffer += socket->readAll();
    const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
    if (headerEnd < 0) {
        return;
    }
    // Splitting at '\n' leaves a '\r' on the lines, which the trimmed() calls remove. value()
    // yields an empty item where the request line is too short.
    const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    Request request;
    request.method = requestLine.value(0);
    request.path = requestLine.value(1);
    qsizetype contentLength = 0;
    for (const QByteArray& line : lines.mid(1)) {
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0) {
            continue;
        }
        request.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
        if (line.left(colon).trimmed().toLower() == "content-length") {
            contentLength = line.mid(colon + 1).trimmed().toLongLong();
        }
    }
    // The 4 is the length of the blank-line separator: with headerEnd 100 and a Content-Length of
    // 20, handling waits for 124 bytes. Until then nothing is consumed, and the next readyRead
    // parses again from the start. Without a Content-Length the body counts as empty.
    if (buffer.size() < headerEnd + 4 + contentLength) {
        return;
    }
    request.body = buffer.mid(headerEnd + 4, contentLength);
    // Emptied so that later bytes on this socket cannot run the same request again.
    buffer.clear();
    handle(socket, request);
}

QByteArray FakeKeyServer::Request::header(const QByteArray& name) const {
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) {
            return value;
        }
    }
    return {};
}

void FakeKeyServer::handle(QTcpSocket* socket, Request req) {
    const QByteArray& method = req.method;
    const QByteArray& path = req.path;
    const QByteArray& body = req.body;
    paths << QString::fromLatin1(method + ' ' + path);
    // Matching the end of the path lets the base URL carry any prefix, such as the rig's /chatapi.
    if (method == "GET" && path.endsWith("/crypto/public-key")) {
        ++publicKeyRequests;
        QByteArray reply;
        if (publicKeyReply) {
            reply = *publicKeyReply;
        } else {
            nlohmann::ordered_json json;
            json["code"] = 200;
            json["result"]["enabled"] = enabled;
            if (enabled) {
                json["result"]["kid"] = kid.toStdString();
                json["result"]["key"] = keyText.toStdString();
            }
            reply = QByteArray::fromStdString(json.dump());
        }
        write(socket, httpResponse(publicKeyStatus, reply));
        return;
    }
    if (method == "POST" && path.endsWith("/crypto/handshake")) {
        const auto request = nlohmann::ordered_json::parse(body.toStdString());
        Issued issue;
        issue.path = QString::fromLatin1(path);
        issue.kid = QString::fromStdString(request.value("Kid", std::string()));
        issue.key = crypto_fixtures::oaepDecrypt(
            m_privatePem,
            QByteArray::fromBase64(QByteArray::fromStdString(request.value("EncSessionKey", std::string()))));
        // The id is the 1-based handshake number as 32 zero-padded hex digits, so the first ends
        // in 01 and the sixteenth in 10. It is taken before the append, hence the + 1.
        issue.sessionId = QStringLiteral("%1").arg(issued.size() + 1, 32, 16, QLatin1Char('0'));
        issued << issue;
        // expMinutesJson is spliced in as raw JSON, so a test can also send something that is not
        // a number.
        const QByteArray reply = handshakeReply.value_or(
            QByteArray(R"({"code":200,"result":{"sessionId":")") + issue.sessionId.toLatin1() +
            R"(","expMinutes":)" + expMinutesJson + "}}");
        const QByteArray response = httpResponse(handshakeStatus, reply);
        // The response is already built here, so changing handshakeStatus or handshakeReply later
        // does not alter a held answer.
        if (holdHandshakes) {
            m_held << Held{int(issued.size() - 1), socket, response};
        } else {
            write(socket, response);
        }
        return;
    }
    // The HTTP client resends a request whose connection closed before it read any of the answer (which,
    // on a busy machine, may be so even when the answer had started): the same bytes again, no new attempt
    // of the caller's, so cut off again and not counted.
    const QByteArray identity = method + ' ' + path + '\n' + req.header("X-Enc-SessionId") + '\n' + body;
    // With dropOther at 1, the first request is recorded, remembered and cut off, leaving 0; its
    // resend matches m_cutOff and is cut off without touching requests or the counter. Entries are
    // not removed, so the same bytes stay cut off for this server's lifetime, while paths still
    // lists every arrival.
    const bool resent = m_cutOff.contains(identity);
    if (!resent) {
        requests << req;
    }
    if (resent || dropOther > 0) {
        if (!resent) {
            --dropOther;
            m_cutOff.insert(identity);
        }
        if (!cutBeforeAnswer) {
            // Promises 100 body bytes but sends one, so the client sees the connection close in
            // the middle of the body.
            socket->write(
                "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n{");
        }
        socket->disconnectFromHost();
        return;
    }
    write(socket, httpResponse(otherStatus, otherBody, otherContentType));
}

// The index is the position in issued, not in m_held, so handshakes can be released in any order.
// Taking the entry out makes a second release of the same index do nothing, as does an unknown
// index. The QPointer is null if the socket was deleted in the meantime, and the answer is then
// dropped.
void FakeKeyServer::release(int issuedIndex) {
    for (qsizetype i = 0; i < m_held.size(); ++i) {
        if (m_held[i].issuedIndex == issuedIndex) {
            const Held held = m_held.takeAt(i);
            if (held.socket) {
                write(held.socket, held.response);
            }
            return;
        }
    }
}

QByteArray FakeKeyServer::keyFor(const QString& sessionId) const {
    for (const Issued& issue : issued) {
        if (issue.sessionId == sessionId) {
            return issue.key;
        }
    }
    return {};
}

QByteArray FakeKeyServer::httpResponse(int status, const QByteArray& body, const QByteArray& contentType) {
    return "HTTP/1.1 " + QByteArray::number(status) + " X\r\nContent-Type: " + contentType +
           "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

// disconnectFromHost lets pending bytes go out before it closes, so the response is not cut short.
void FakeKeyServer::write(QTcpSocket* socket, const QByteArray& response) {
    socket->write(response);
    socket->disconnectFromHost();
}

KeyServiceRig::KeyServiceRig()
    : server(crypto_fixtures::readFixture(QStringLiteral("rsa2048_private.pem"))) {
    // The manager is served the public half of the key pair whose private half the server unwraps
    // with. The server is declared before the manager and is already listening, so origin() has
    // its port.
    server.keyText = crypto_fixtures::readFixture(QStringLiteral("rsa2048_pkcs1.pem"));
    manager.setBaseUrl(server.origin() + QStringLiteral("/chatapi"));
}
