#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>
#include <utility>

namespace localsvc {

class LocalService;

// POST "/zego/token" (signed in): {"roomId"} or {} gives {"appId", "token", "expireIn", "userId"} for the
// bearer token's user. A token is signed with HMAC-SHA256 under a key made when the service starts, over the
// app id, the user, the room ("" for a room-less token) and the expiry; check() is what an engine's room
// server would do with it.
//
// Who may have a token for which room: "call_<callId>" only the two parties of a call the call registry
// knows, "gvoice_<groupId>_..." only members of that group, a live room's number ("live_<roomId>") anyone
// the live desk lets in, no room any signed-in user; every other room is refused.
//
// The route's delay is ServiceKnobs::setDelay on "/chatapi/zego/token".
class RtcTokenDesk {
public:
    using Json = nlohmann::ordered_json;

    static constexpr const char* path = "/zego/token";

    // check() results: 0 lets the user in; each refusal has its own code.
    static constexpr int ok = 0;
    static constexpr int badSignature = 1002033;
    static constexpr int expired = 1002034;
    static constexpr int otherRoom = 1002035;
    static constexpr int otherUser = 1002036;

    explicit RtcTokenDesk(LocalService& service);

    void install();

    qint64 appId() const { return m_appId; }
    void setAppId(qint64 appId) { m_appId = appId; }

    // A token as the endpoint would issue it, for a client that has no REST session of its own.
    Json issue(qint64 userId, const QString& roomId) const;
    int check(const QString& token, qint64 appId, const QString& roomId, const QString& userId) const;
    // When a token check() let through runs out; none for a token that cannot be read.
    std::optional<qint64> expiresAtMs(const QString& token) const;
    qint64 nowMs() const;

    // ---- Knobs, each until changed
    // Refuses every request with `code` and `message` (an empty message: a refusal without one).
    void setRefusal(std::optional<std::pair<qint64, QString>> refusal) { m_refusal = std::move(refusal); }
    // Answers a success whose "result" is this value as it is (a non-object, say).
    void setRawResult(std::optional<Json> result) { m_rawResult = std::move(result); }
    // Answers a success with an empty "token".
    void setEmptyToken(bool empty) { m_emptyToken = empty; }
    // The lifetime tokens get and announce, in seconds (3600 unless set; 0 or less: expired at once).
    void setExpireIn(qint64 seconds) { m_expireIn = seconds; }

    // The bodies of the requests served, oldest first.
    const QList<Json>& requests() const { return m_requests; }

private:
    Json served(qint64 userId, const Json& body);
    void requireRoomRight(qint64 userId, const QString& roomId) const;
    QByteArray sign(qint64 appId, const QString& userId, const QString& roomId, qint64 expireAtMs) const;

    LocalService& m_service;
    QByteArray m_key;
    qint64 m_appId = 1739001;
    std::optional<std::pair<qint64, QString>> m_refusal;
    std::optional<Json> m_rawResult;
    bool m_emptyToken = false;
    qint64 m_expireIn = 3600;
    QList<Json> m_requests;
};

} // namespace localsvc
