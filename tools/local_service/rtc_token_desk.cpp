/*
 * Issues signed room tokens of the form rtc1.payload.mac and verifies them again with the same
 * in-memory key. A request goes from the handler set up in install() to served(), which settles
 * the user's right to the room before issue() builds the token. check() rebuilds the MAC from the
 * decoded claims before it looks at expiry, room or user. Issuing and checking read the same
 * clock, that of the login table, so they agree on what has expired.
 */
#include "local_service/rtc_token_desk.h"

#include "local_service/call_registry.h"
#include "local_service/endpoint_support.h"
#include "local_service/live_desk.h"
#include "local_service/local_service.h"

#include <QMessageAuthenticationCode>
#include <QRandomGenerator>

namespace localsvc {

namespace {

// The URL alphabet contains no dot, so the dots that join a token's three parts can't occur inside
// a part.
constexpr auto kBase64 = QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;

// Constant time, so a forger learns nothing from how long a comparison took.
bool sameBytes(const QByteArray& a, const QByteArray& b) {
    // The loop indexes both arrays by a's size, so unequal lengths must leave here.
    if (a.size() != b.size()) {
        return false;
    }
    unsigned char diff = 0;
    for (qsizetype i = 0; i < a.size(); ++i) {
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    }
    return diff == 0;
}

// The group id of a "gvoice_<groupId>_..." room, or none.
std::optional<qint64> groupOfVoiceRoom(const QString& roomId) {
    // "gvoice_42_x" gives 42: the prefix is 7 characters long, the next underscore is at 9, and
    // the text between is "42". "gvoice_42" has no second underscore and gives none, as do an id
    // that isn't a number and one of zero or less.
    static const QString prefix = QStringLiteral("gvoice_");
    if (!roomId.startsWith(prefix)) {
        return std::nullopt;
    }
    const qsizetype end = roomId.indexOf(u'_', prefix.size());
    if (end < 0) {
        return std::nullopt;
    }
    bool ok = false;
    const qint64 id = roomId.mid(prefix.size(), end - prefix.size()).toLongLong(&ok);
    return ok && id > 0 ? std::optional<qint64>(id) : std::nullopt;
}

} // namespace

RtcTokenDesk::RtcTokenDesk(LocalService& service)
    : m_service(service)
    , m_key(32, Qt::Uninitialized) {
    // Fills all 32 uninitialized bytes as eight 32-bit words. Each desk gets its own key, so a
    // token from one desk fails check() in another with badSignature.
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(m_key.data()), m_key.size() / 4);
}

void RtcTokenDesk::install() {
    addUserEndpoint(m_service, HttpMethod::Post, QString::fromLatin1(path),
                    [this](const SealedRequest& r, qint64 userId) { return served(userId, r.body); });
}

qint64 RtcTokenDesk::nowMs() const {
    return m_service.logins().nowMs();
}

RtcTokenDesk::Json RtcTokenDesk::served(qint64 userId, const Json& body) {
    // Recorded before any checking, so requests() also holds the bodies that are refused below.
    m_requests.append(body);
    if (!body.is_object()) {
        refuseRequest(400, QStringLiteral("参数错误"));
    }
    if (m_refusal) {
        refuseRequest(m_refusal->first, m_refusal->second);
    }
    // Stays empty when the body has no roomId, which leads to a room-less token just as an
    // explicit "" does.
    QString roomId;
    if (const auto it = body.find("roomId"); it != body.end()) {
        if (!it->is_string()) {
            refusals::badField("roomId");
        }
        roomId = QString::fromStdString(it->get<std::string>());
    }
    // Comes before the raw result and empty token knobs, so those replace only answers to users
    // who may enter the room.
    requireRoomRight(userId, roomId);
    if (m_rawResult) {
        return *m_rawResult;
    }
    Json issued = issue(userId, roomId);
    if (m_emptyToken) {
        issued["token"] = "";
    }
    return issued;
}

void RtcTokenDesk::requireRoomRight(qint64 userId, const QString& roomId) const {
    if (roomId.isEmpty()) {
        return;
    }
    if (roomId.startsWith(QStringLiteral("call_"))) {
        if (!m_service.calls().mayEnterRoom(userId, roomId)) {
            refuseRequest(403, QStringLiteral("无权进入该通话"));
        }
        return;
    }
    // The result of memberGroup is unused; the call is made for its membership check. A "gvoice_"
    // name without a usable group id falls through to the live desk.
    if (const std::optional<qint64> groupId = groupOfVoiceRoom(roomId)) {
        memberGroup(m_service.state(), *groupId, userId);
        return;
    }
    // Three outcomes: true lets the user in, false refuses a room the live desk knows, and no
    // value means it isn't a live room, which ends in the last refusal.
    if (const std::optional<bool> granted = m_service.live().grantsRoom(userId, roomId)) {
        if (!*granted) {
            refuseRequest(403, QStringLiteral("无权进入该直播间"));
        }
        return;
    }
    refuseRequest(403, QStringLiteral("房间不存在"));
}

// issue() and check() must both pass the fields through here, because the MAC covers this text and
// not the JSON payload. Changing the order or the separator on one side alone would make every
// token fail.
QByteArray RtcTokenDesk::sign(qint64 appId, const QString& userId, const QString& roomId,
                              qint64 expireAtMs) const {
    // One field a line: no field can borrow another's text.
    const QByteArray claims = QByteArray::number(appId) + '\n' + userId.toUtf8() + '\n' + roomId.toUtf8() +
                              '\n' + QByteArray::number(expireAtMs);
    return QMessageAuthenticationCode::hash(claims, m_key, QCryptographicHash::Sha256);
}

RtcTokenDesk::Json RtcTokenDesk::issue(qint64 userId, const QString& roomId) const {
    const QString user = QString::number(userId);
    // Seconds to milliseconds: the default 3600 puts the expiry 3,600,000 ms after now. The same
    // value goes into the payload and the MAC.
    const qint64 expireAt = nowMs() + m_expireIn * 1000;
    const Json claims{
        {"a", m_appId}, {"u", user.toStdString()}, {"r", roomId.toStdString()}, {"e", expireAt}};
    const QByteArray payload = QByteArray::fromStdString(claims.dump()).toBase64(kBase64);
    const QByteArray mac = sign(m_appId, user, roomId, expireAt).toBase64(kBase64);
    const QString token =
        QStringLiteral("rtc1.") + QString::fromLatin1(payload) + u'.' + QString::fromLatin1(mac);
    return Json{{"appId", m_appId},
                {"token", token.toStdString()},
                {"expireIn", m_expireIn},
                {"userId", user.toStdString()}};
}

// The first failing test decides the code, so an expired token for another room reports expired,
// not otherRoom.
int RtcTokenDesk::check(const QString& token, qint64 appId, const QString& roomId,
                        const QString& userId) const {
    const QStringList parts = token.split(u'.');
    if (parts.size() != 3 || parts[0] != u"rtc1") {
        return badSignature;
    }
    const QByteArray payload = QByteArray::fromBase64(parts[1].toLatin1(), kBase64);
    const QByteArray mac = QByteArray::fromBase64(parts[2].toLatin1(), kBase64);
    // With exceptions off, malformed JSON gives a discarded value, which is_object() below turns
    // down.
    const Json claims = Json::parse(payload.toStdString(), nullptr, false);
    // Each contains() must precede its lookup, since operator[] on a const object requires the key
    // to exist. The type tests keep get() from throwing.
    if (!claims.is_object() || !claims.contains("a") || !claims["a"].is_number_integer() ||
        !claims.contains("u") || !claims["u"].is_string() || !claims.contains("r") ||
        !claims["r"].is_string() || !claims.contains("e") || !claims["e"].is_number_integer()) {
        return badSignature;
    }
    const qint64 tokenApp = claims["a"].get<qint64>();
    const QString tokenUser = QString::fromStdString(claims["u"].get<std::string>());
    const QString tokenRoom = QString::fromStdString(claims["r"].get<std::string>());
    const qint64 expireAt = claims["e"].get<qint64>();
    // A token of another app fails like a forged one: it was not signed for this app.
    if (!sameBytes(mac, sign(tokenApp, tokenUser, tokenRoom, expireAt)) || tokenApp != appId) {
        return badSignature;
    }
    // A token whose expiry equals the current time has already expired, so a lifetime of 0 fails
    // at once.
    if (expireAt <= nowMs()) {
        return expired;
    }
    if (tokenRoom != roomId) {
        return otherRoom;
    }
    if (tokenUser != userId) {
        return otherUser;
    }
    return ok;
}

// Reads the expiry without verifying the MAC, so the answer means something only for a token that
// check() has accepted.
std::optional<qint64> RtcTokenDesk::expiresAtMs(const QString& token) const {
    const QStringList parts = token.split(u'.');
    if (parts.size() != 3) {
        return std::nullopt;
    }
    const Json claims = Json::parse(QByteArray::fromBase64(parts[1].toLatin1(), kBase64).toStdString(), nullptr, false);
    if (!claims.is_object() || !claims.contains("e") || !claims["e"].is_number_integer()) {
        return std::nullopt;
    }
    return claims["e"].get<qint64>();
}

} // namespace localsvc
