/*
 * Drives a hub connection at record level and seals or opens the envelopes carried in it. Incoming
 * text is gathered in a buffer, cut at the separator 0x1e and queued as parsed JSON. The wait
 * methods run the event loop until a queued record matches, and take that one out. A client serves
 * one connection, since its closed flag is never cleared.
 */
#include "support/hub_test_client.h"

#include <QTest>
#include <QUrlQuery>

namespace svctest {

Json sealHubEnvelope(const ClientSession& session, const Json& value, const QString& aad) {
    return sealEnvelope(session, dump(value), aad.toUtf8());
}

std::optional<Json> openHubEnvelope(const ClientSession& session, const Json& payload,
                                    const QString& expectedAad) {
    Json envelope = payload;
    if (payload.is_string()) {
        // Parsing without exceptions turns malformed text into a discarded value, which then fails
        // the object test below.
        envelope = Json::parse(payload.get<std::string>(), nullptr, false);
    }
    // The envelope carries its additional data in base64, so it is decoded before the comparison.
    // A mismatch there or in the session id ends here, before any decryption.
    if (!envelope.is_object() || !envelope.contains("aad") || !envelope["aad"].is_string() ||
        unb64(envelope["aad"]) != expectedAad.toUtf8() || str(envelope["sessionId"]) != session.id) {
        return std::nullopt;
    }
    return openEnvelope(session.key, envelope);
}

QUrl hubSocketUrl(const QString& hubUrl, const QString& connectionToken, const QString& accessToken,
                  const QString& encSessionId) {
    QUrl url(hubUrl);
    url.setScheme(url.scheme() == QLatin1String("https") ? QStringLiteral("wss") : QStringLiteral("ws"));
    QUrlQuery query(url);
    // Encoded first because QUrlQuery leaves a plus sign as it is, and a server may read that as a
    // space: "a+b=" is sent as "a%2Bb%3D".
    query.addQueryItem(QStringLiteral("id"), QString::fromLatin1(QUrl::toPercentEncoding(connectionToken)));
    if (!accessToken.isEmpty()) {
        query.addQueryItem(QStringLiteral("access_token"),
                           QString::fromLatin1(QUrl::toPercentEncoding(accessToken)));
    }
    if (!encSessionId.isEmpty()) {
        query.addQueryItem(QStringLiteral("encSessionId"), encSessionId);
    }
    url.setQuery(query);
    return url;
}

HubTestClient::HubTestClient(QObject* parent)
    : QObject(parent) {
    connect(&m_socket, &QWebSocket::textMessageReceived, this, [this](const QString& text) {
        m_partial += text;
        qsizetype end;
        // Frames and records need not line up. If "A", 0x1e, "B" arrives, A is queued and B stays
        // in the buffer until a later frame brings its separator.
        while ((end = m_partial.indexOf(QChar(0x1e))) >= 0) {
            m_records.append(Json::parse(m_partial.left(end).toStdString(), nullptr, false));
            m_partial.remove(0, end + 1);
        }
    });
    connect(&m_socket, &QWebSocket::disconnected, this, [this] { m_closed = true; });
}

bool HubTestClient::open(const QUrl& url, int timeoutMs) {
    m_socket.open(url);
    // A disconnect also ends the wait, so the state is tested again to tell success from an early
    // close.
    return QTest::qWaitFor([this] { return m_socket.state() == QAbstractSocket::ConnectedState || m_closed; },
                           timeoutMs) &&
           m_socket.state() == QAbstractSocket::ConnectedState;
}

void HubTestClient::sendText(const QString& text) {
    m_socket.sendTextMessage(text);
}

void HubTestClient::sendRecord(const Json& record) {
    sendText(QString::fromStdString(record.dump()) + QChar(0x1e));
}

std::optional<Json> HubTestClient::handshake(const Json& request, int timeoutMs) {
    sendRecord(request);
    // Matches anything, so call this before other records can be queued.
    return waitRecord([](const Json&) { return true; }, timeoutMs);
}

std::string HubTestClient::invoke(const QString& target, const Json& arguments) {
    const std::string id = std::to_string(m_nextInvocation++);
    sendRecord(
        Json{{"type", 1}, {"invocationId", id}, {"target", target.toStdString()}, {"arguments", arguments}});
    return id;
}

std::optional<Json> HubTestClient::waitRecord(const std::function<bool(const Json&)>& match, int timeoutMs) {
    std::optional<Json> found;
    // The answer is in `found`.
    (void)QTest::qWaitFor(
        [&] {
            // Searches from the oldest record, including those that arrived before the call.
            // Records that do not match stay queued for later waits, so answers may be awaited in
            // a different order than they came.
            for (qsizetype i = 0; i < m_records.size(); ++i) {
                if (match(m_records[i])) {
                    found = m_records.takeAt(i);
                    return true;
                }
            }
            return false;
        },
        timeoutMs);
    return found;
}

std::optional<Json> HubTestClient::waitCompletion(const std::string& invocationId, int timeoutMs) {
    // In the hub protocol type 3 is a completion and type 1 an invocation; the id ties the
    // completion to the invoke() that returned it.
    return waitRecord(
        [&](const Json& r) { return r.value("type", 0) == 3 && r.value("invocationId", "") == invocationId; },
        timeoutMs);
}

std::optional<Json> HubTestClient::waitEvent(const QString& target, int timeoutMs) {
    const std::string name = target.toStdString();
    return waitRecord([&](const Json& r) { return r.value("type", 0) == 1 && r.value("target", "") == name; },
                      timeoutMs);
}

bool HubTestClient::waitClosed(int timeoutMs) {
    return QTest::qWaitFor([this] { return m_closed; }, timeoutMs);
}

} // namespace svctest
