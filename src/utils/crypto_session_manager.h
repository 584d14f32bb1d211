#pragma once

#include "utils/async/completer.h"
#include "utils/async/offload.h"
#include "utils/async/single_flight.h"
#include "utils/crypto_envelope.h"
#include "utils/http_response.h"
#include "utils/transport_limits.h"

#include <QByteArray>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoro/QCoroTask>
#include <nlohmann/json.hpp>

#include <functional>
#include <optional>

class HttpAccess;
struct HttpRequestSpec;

// The two symmetric sessions under which everything exchanged with the service is sealed: the REST session
// (every REST body and reply) and the hub session (every hub argument and event). Each is a 32-byte AES key
// the client draws, wraps with the service's RSA key and hands over in a handshake. Also the REST transport
// that seals requests (send) and opens replies (parseResponse), and the hub's seal and open.
class CryptoSessionManager : public QObject {
    Q_OBJECT
public:
    using Json = nlohmann::ordered_json;

    // A waiter gives up on a handshake that has been running longer than this.
    static constexpr qint64 handshakeStaleMs = 6000;
    static constexpr qint64 publicKeyFetchLimitMs = 15000;
    static constexpr qint64 keyRequestLimitMs = 30000;
    static constexpr qint64 resumeSpacingMs = 5000;

    explicit CryptoSessionManager(QObject* parent = nullptr);
    ~CryptoSessionManager() override;

    static CryptoSessionManager& instance();

    // ---- REST session
    QString baseUrl() const { return m_rest.baseUrl; }
    // Callers store the API base address (ending in "/chatapi") before every use.
    void setBaseUrl(const QString& url) { m_rest.baseUrl = url; }
    bool enabled() const { return m_rest.enabled; }
    std::optional<QString> kid() const { return m_rest.kid; }
    std::optional<QString> publicKey() const { return m_rest.publicKey; }
    std::optional<QString> sessionId() const { return m_rest.sessionId; }
    std::optional<QString> previousSessionId() const { return m_rest.previousSessionId; }
    std::optional<qint64> expiryMs() const { return m_rest.expiryMs; }
    qint64 lifetimeSeconds() const { return m_rest.lifetimeSec; }

    // Runs a handshake now, or joins the running one when it is at most 6 s old.
    QCoro::Task<> handshake();
    QCoro::Task<> fetchPublicKey();
    // Drops both sessions and replaces the HTTP client; keeps the REST base address and enabled flag.
    void reset();
    bool hasValidSession() const;
    bool nearlyExpired() const;

    // ---- hub session
    // `address` is the hub's crypto address: the hub origin followed by "/imapi".
    void initSignalR(const QString& address);
    QCoro::Task<> prepareSignalRConnection();
    QCoro::Task<> fetchSignalRPublicKey();
    QCoro::Task<> handshakeSignalR();
    QCoro::Task<> preHandshakeSignalROnResume();
    void resetSignalRCryptoSession();
    bool hasValidSignalRSession() const;
    bool signalRNearlyExpired() const;
    QString signalRBaseUrl() const { return m_hub.baseUrl; }
    bool signalREnabled() const { return m_hub.enabled; }
    std::optional<QString> signalRKid() const { return m_hub.kid; }
    std::optional<QString> signalRSessionId() const { return m_hub.sessionId; }
    std::optional<QString> signalRPreviousSessionId() const { return m_hub.previousSessionId; }
    std::optional<QString> signalROrigin() const { return m_hub.origin; }
    // Scheme, host and port of `address`; the trimmed text itself when it has no such origin.
    static QString signalRCryptoOriginOf(const QString& address);

    // ---- envelope transport
    // One REST request over the encrypted session; any status comes back unchanged. A socket, HTTP-client or
    // time-out failure resets the whole encrypted session once and tries again, unless `atMostOnce`: then
    // the failure is final and a body is never resent by the network layer either.
    // A reply longer than `maxReplyBytes` is aborted and fails with ResponseTooLargeError.
    QCoro::Task<HttpResponse> send(QString method, QString path, QMap<QString, QString> headers = {},
                                   std::optional<Json> body = std::nullopt, bool atMostOnce = false,
                                   qint64 maxReplyBytes = TransportLimits::restReplyBytes);
    // The decoded JSON of the body, opened first when the reply is sealed; none for an empty body.
    [[nodiscard]] std::optional<Json> parseResponse(const HttpResponse& response);
    // The same with the keys of now, for replies as they arrive: bodies above the inline limit are read on a
    // worker, the replies in the order asked. `shape`, when given, runs on the decoded value where it was
    // decoded (a page cut to what was asked), so the UI thread never holds what it drops. With `capped`, a
    // reply read piece by piece (a page), arrays and objects nested past JsonParse::maxDepth read as null and
    // their count is written there, instead of the whole reply being refused.
    [[nodiscard]] QCoro::Task<std::optional<Json>> parseResponseInOrder(HttpResponse response,
                                                          std::function<void(Json&)> shape = {},
                                                          std::shared_ptr<std::size_t> capped = {});
    // The JSON text of `value` sealed with the hub session, bound to `additionalData`.
    QCoro::Task<QString> encryptSignalRPayload(Json value, QString additionalData);
    // Opens a hub envelope given as text or as decoded JSON; none when it or its plaintext is empty.
    [[nodiscard]] std::optional<Json> decryptSignalRPayload(const Json& payload, const QString& additionalData);
    [[nodiscard]] std::optional<Json> decryptSignalRPayload(const QString& payload, const QString& additionalData);
    // The same with given keys, callable from any thread: the hub client opens large events on a worker
    // with the keys of the moment they arrived (`signalRKeys`).
    [[nodiscard]] static std::optional<Json> openSignalRPayload(const Json& payload, const QString& additionalData,
                                                  const EnvelopeKeys& keys);
    EnvelopeKeys signalRKeys() const;

    HttpAccess* httpClient() const { return m_http; }

private:
    enum class Kind { Rest, SignalR };

    struct Session {
        QString baseUrl;
        bool enabled = true;
        std::optional<QString> kid;
        std::optional<QString> publicKey; // SubjectPublicKeyInfo PEM
        std::optional<QString> sessionId;
        std::optional<QByteArray> sessionKey;
        std::optional<QString> previousSessionId;
        std::optional<QByteArray> previousSessionKey;
        std::optional<qint64> expiryMs; // Clock::nowMs time
        qint64 lifetimeSec = 0;
        SingleFlight<void> flight;
        // Settles the running handshake's flight; a waiter fails it when the handshake went stale.
        std::optional<Completer<void>> running;
        // Raised by every reset and every new handshake: a handshake installs its session only while the
        // number it started with is still current, so a forgotten or overtaken one cannot overwrite a newer
        // state.
        quint64 generation = 0;
        // Hub only.
        std::optional<QString> origin;
        std::optional<qint64> lastHandshakeMs;
    };

    struct PublicKeyInfo {
        bool enabled = true;
        std::optional<QString> kid;
        std::optional<QString> publicKey;
    };

    Session& session(Kind kind) { return kind == Kind::Rest ? m_rest : m_hub; }
    const Session& session(Kind kind) const { return kind == Kind::Rest ? m_rest : m_hub; }

    QCoro::Task<> runHandshake(Kind kind);
    QCoro::Task<> handshakeWork(Kind kind, quint64 generation);
    QCoro::Task<> fetchInto(Kind kind);
    QCoro::Task<PublicKeyInfo> requestPublicKey(Kind kind);
    static void applyPublicKey(Session& s, const PublicKeyInfo& info);
    void forgetSession(Session& s);

    bool validSession(Kind kind) const;
    bool sessionNearlyExpired(Kind kind) const;
    QCoro::Task<> ensureSession();
    QCoro::Task<> ensureSignalRSession();

    QCoro::Task<HttpResponse> sendOnce(const QString& method, const QString& path,
                                       QMap<QString, QString> headers, const std::optional<Json>& body,
                                       bool atMostOnce, qint64 maxReplyBytes);
    // Redirects are followed within the request's origin only; a reply body past `maxReplyBytes` aborts the
    // transfer.
    QCoro::Task<HttpResponse> perform(HttpRequestSpec request,
                                      qint64 limitMs, qint64 maxReplyBytes, bool atMostOnce = false);
    QCoro::Task<Json> requestJson(QByteArray method, QString url, std::optional<QByteArray> body);
    static Json parseJson(const HttpResponse& response);
    void replaceHttpClient();

    [[nodiscard]] static std::optional<Json> decodeBody(const HttpResponse& response, const EnvelopeKeys& keys,
                                                        std::size_t* capped = nullptr);
    [[nodiscard]] static std::optional<Json> openSignalRText(QByteArrayView payload, const QString& additionalData,
                                               const EnvelopeKeys& keys);
    [[nodiscard]] static std::optional<Json> parseSignalRPlaintext(const QByteArray& plaintext);
    static EnvelopeKeys keysOf(const Session& s);

    Session m_rest;
    Session m_hub;
    // Bodies and invocations are sealed, and replies opened, in the order asked.
    OrderedOffload m_restSeals;
    OrderedOffload m_restReplies;
    OrderedOffload m_hubSeals;
    HttpAccess* m_http = nullptr;
};
