#pragma once

// A raw hub client for the local service's tests: negotiation, the WebSocket and the JSON hub protocol's
// records, with nothing hidden, so tests see every ping, completion and close the hub writes.

#include "support/service_test_client.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QWebSocket>

#include <functional>
#include <optional>

namespace svctest {

// An envelope sealed with the additional data `aad`, as the client seals hub arguments.
Json sealHubEnvelope(const ClientSession& session, const Json& value, const QString& aad);
// Opens a hub envelope (text or object) after checking its "aad" names `expectedAad`; nothing otherwise.
std::optional<Json> openHubEnvelope(const ClientSession& session, const Json& payload,
                                    const QString& expectedAad);

// The WebSocket address of a hub address: ws instead of http, "id", "access_token" and "encSessionId" added.
QUrl hubSocketUrl(const QString& hubUrl, const QString& connectionToken, const QString& accessToken,
                  const QString& encSessionId = {});

class HubTestClient : public QObject {
    Q_OBJECT
public:
    explicit HubTestClient(QObject* parent = nullptr);

    // Opens the WebSocket; false when it did not connect within the time.
    bool open(const QUrl& url, int timeoutMs = 5000);
    void sendText(const QString& text);
    void sendRecord(const Json& record);
    // Sends the JSON protocol request and waits for the first record: the handshake answer.
    std::optional<Json> handshake(const Json& request = Json{{"protocol", "json"}, {"version", 1}},
                                  int timeoutMs = 5000);
    // Sends an invocation with a fresh id and returns the id.
    std::string invoke(const QString& target, const Json& arguments);

    // The first record not yet taken that matches, waited for; it is taken.
    std::optional<Json> waitRecord(const std::function<bool(const Json&)>& match, int timeoutMs = 5000);
    std::optional<Json> waitCompletion(const std::string& invocationId, int timeoutMs = 5000);
    std::optional<Json> waitEvent(const QString& target, int timeoutMs = 5000);
    bool waitClosed(int timeoutMs = 5000);

    bool isClosed() const { return m_closed; }
    const QList<Json>& records() const { return m_records; }
    QWebSocket& socket() { return m_socket; }

private:
    QWebSocket m_socket;
    QList<Json> m_records;
    QString m_partial;
    bool m_closed = false;
    int m_nextInvocation = 1;
};

} // namespace svctest
