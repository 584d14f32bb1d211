/*
 * Issues and judges login tokens from state held in memory. Sessions live in a map by id, and two
 * hashes lead from a token string back to a session id, so a credential is judged by lookup
 * followed by the session's state. Sign-in and both renewals pass through issueInto, which keeps
 * the session and the two hashes in step. Ending or replacing a session changes its state and
 * erases nothing, so ids found in the hashes still resolve with at() and an old token can be told
 * why it stopped working.
 */
#include "local_service/login_session_table.h"

#include "local_service/envelope_cipher.h"

#include <QDateTime>
#include <QMessageAuthenticationCode>

#include <nlohmann/json.hpp>

namespace localsvc {

namespace {

constexpr qint64 kMinuteMs = 60000;

// JWT parts use the URL-safe alphabet without padding: a 32-byte signature becomes 43 characters,
// not 44 with a trailing "=".
QByteArray base64Url(const QByteArray& bytes) {
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

} // namespace

// The key is drawn once per table, so tokens made by another instance carry signatures under a
// different key.
LoginSessionTable::LoginSessionTable()
    : m_signingKey(EnvelopeCipher::randomBytes(32)) {}

void LoginSessionTable::setClock(std::function<qint64()> nowMs) {
    m_clock = std::move(nowMs);
}

qint64 LoginSessionTable::nowMs() const {
    return m_clock ? m_clock() : QDateTime::currentMSecsSinceEpoch();
}

// Sign-in and renewal both compare devices in this form: " Phone " and "phone" are one device, and
// blank names all count as the same "unknown" device.
QString LoginSessionTable::normalizeDevice(const QString& device) {
    const QString trimmed = device.trimmed().toLower();
    return trimmed.isEmpty() ? QStringLiteral("unknown") : trimmed;
}

// Shaped like a signed JWT whose payload names the user, because clients read the user id from it to order
// their renewal attempts. The service itself trusts only its own table, never the payload.
QString LoginSessionTable::makeAccessToken(qint64 userId, qint64 expiresAtMs) {
    const nlohmann::ordered_json header{{"alg", "HS256"}, {"typ", "JWT"}};
    // The random "jti" keeps two tokens of one user issued in the same second distinct; equal
    // strings would share one entry in m_accessTokens. Times are cut to whole seconds, so an
    // expiry of 7200999 ms is written as 7200, while the table goes on judging by the
    // milliseconds.
    const nlohmann::ordered_json payload{{"UserId", QString::number(userId).toStdString()},
                                         {"jti", EnvelopeCipher::randomText(12).toStdString()},
                                         {"iat", nowMs() / 1000},
                                         {"exp", expiresAtMs / 1000}};
    const QByteArray signingInput = base64Url(QByteArray::fromStdString(header.dump())) + '.' +
                                    base64Url(QByteArray::fromStdString(payload.dump()));
    const QByteArray signature =
        QMessageAuthenticationCode::hash(signingInput, m_signingKey, QCryptographicHash::Sha256);
    return QString::fromLatin1(signingInput + '.' + base64Url(signature));
}

// Gives the session a fresh token pair and indexes it. The session's id, userId and nonce must be
// set beforehand, as they are copied into the records and the answer.
void LoginSessionTable::issueInto(LoginSession& session, IssuedTokens& out) {
    const qint64 now = nowMs();
    // This has to come before session.refreshToken is overwritten, or the old token would stay in
    // the hash and still lead to the session.
    m_refreshTokens.remove(session.refreshToken);

    session.accessExpiresAtMs = now + qint64(m_accessMinutes) * kMinuteMs;
    session.accessToken = makeAccessToken(session.userId, session.accessExpiresAtMs);
    // The product needs 64 bits: the default 43200 minutes are 2592000000 ms, more than a 32-bit
    // int holds.
    session.refreshExpiresAtMs = now + qint64(m_refreshMinutes) * kMinuteMs;
    session.refreshToken = EnvelopeCipher::randomText(32);
    m_accessTokens.insert(session.accessToken, AccessRecord{session.id, session.accessExpiresAtMs});
    m_refreshTokens.insert(session.refreshToken, session.id);

    out.accessToken = session.accessToken;
    out.refreshToken = session.refreshToken;
    out.expiresInMinutes = m_accessMinutes;
    out.sessionNonce = session.nonce;
}

LoginSession* LoginSessionTable::liveSessionOf(qint64 userId) {
    for (auto& [id, session] : m_sessions) {
        if (session.userId == userId && session.state == LoginSession::State::Active) {
            return &session;
        }
    }
    return nullptr;
}

IssuedTokens LoginSessionTable::signIn(qint64 userId, const QString& device) {
    const QString normalized = normalizeDevice(device);
    if (LoginSession* older = liveSessionOf(userId)) {
        // The state chosen here decides what the older tokens report later. After a sign-in on
        // "pc", another on "PC" makes them Unknown, while one on "phone" makes them Replaced.
        older->state =
            normalized == older->device ? LoginSession::State::Ended : LoginSession::State::Replaced;
    }
    LoginSession session;
    session.id = m_nextSessionId++;
    session.userId = userId;
    session.device = normalized;
    session.nonce = EnvelopeCipher::randomText(16);
    IssuedTokens tokens;
    issueInto(session, tokens);
    // The session moves into the map last, because issueInto writes the tokens into the local
    // object first.
    m_sessions.emplace(session.id, std::move(session));
    return tokens;
}

TokenCheck LoginSessionTable::checkAccessToken(const QString& token) const {
    auto record = m_accessTokens.constFind(token);
    if (token.isEmpty() || record == m_accessTokens.cend()) {
        return {TokenStatus::Unknown, std::nullopt};
    }
    // State is judged before time, so a token of a replaced session reports Replaced even after
    // its own expiry.
    const LoginSession& session = m_sessions.at(record->sessionId);
    switch (session.state) {
    case LoginSession::State::Replaced:
        return {TokenStatus::Replaced, std::nullopt};
    case LoginSession::State::Ended:
        return {TokenStatus::Unknown, std::nullopt};
    case LoginSession::State::Active:
        break;
    }
    // The expiry comes from the token's record, since the session holds only the latest token's.
    // The bound is exclusive: a token issued at 0 for 120 minutes is valid at 7199999 ms and
    // expired at 7200000.
    if (nowMs() >= record->expiresAtMs) {
        return {TokenStatus::Expired, std::nullopt};
    }
    return {TokenStatus::Valid, session.userId};
}

LoginSessionTable::RenewResult LoginSessionTable::refresh(const QString& accessToken) {
    auto record = m_accessTokens.constFind(accessToken);
    if (accessToken.isEmpty() || record == m_accessTokens.cend()) {
        return {};
    }
    LoginSession& session = m_sessions.at(record->sessionId);
    // Tested before the latest-token check, so older access tokens of a replaced session also
    // learn of the replacement.
    if (session.state == LoginSession::State::Replaced) {
        return {RenewVerdict::Replaced, {}};
    }
    // Only the latest access token proves the session: an older one would fork it.
    if (session.state == LoginSession::State::Ended || session.accessToken != accessToken) {
        return {};
    }
    // The refresh token's expiry limits this route too, though the caller presents an access
    // token.
    if (nowMs() >= session.refreshExpiresAtMs) {
        return {RenewVerdict::Expired, {}};
    }
    RenewResult result{RenewVerdict::Ok, {}};
    issueInto(session, result.tokens);
    ++m_refreshes;
    return result;
}

// Changes nothing, so a caller can ask for the verdict without using up the token. The order of
// the tests sets the answer: another user's token is Unknown whatever its session's state, and an
// expired token on the wrong device is Expired.
LoginSessionTable::RenewVerdict LoginSessionTable::refreshTokenVerdict(qint64 userId,
                                                                       const QString& refreshToken,
                                                                       const QString& device) const {
    auto id = m_refreshTokens.constFind(refreshToken);
    if (refreshToken.isEmpty() || id == m_refreshTokens.cend()) {
        return RenewVerdict::Unknown;
    }
    const LoginSession& session = m_sessions.at(id.value());
    if (session.userId != userId || session.state == LoginSession::State::Ended) {
        return RenewVerdict::Unknown;
    }
    if (session.state == LoginSession::State::Replaced) {
        return RenewVerdict::Replaced;
    }
    if (nowMs() >= session.refreshExpiresAtMs) {
        return RenewVerdict::Expired;
    }
    if (normalizeDevice(device) != session.device) {
        return RenewVerdict::WrongDevice;
    }
    return RenewVerdict::Ok;
}

LoginSessionTable::RenewResult
LoginSessionTable::renewByRefreshToken(qint64 userId, const QString& refreshToken, const QString& device) {
    const RenewVerdict verdict = refreshTokenVerdict(userId, refreshToken, device);
    if (verdict != RenewVerdict::Ok) {
        return {verdict, {}};
    }
    RenewResult result{RenewVerdict::Ok, {}};
    // The session is looked up before issueInto runs, which removes this refresh token from the
    // hash. An Ok verdict guarantees that the lookup finds it.
    issueInto(m_sessions.at(m_refreshTokens.value(refreshToken)), result.tokens);
    ++m_renewals;
    return result;
}

bool LoginSessionTable::signOutByAccessToken(const QString& accessToken) {
    auto record = m_accessTokens.constFind(accessToken);
    if (accessToken.isEmpty() || record == m_accessTokens.cend()) {
        return false;
    }
    LoginSession& session = m_sessions.at(record->sessionId);
    // A replaced session keeps its state, so its tokens go on reporting Replaced after a sign-out.
    // The result is true all the same, as the token did identify a session.
    if (session.state == LoginSession::State::Active) {
        session.state = LoginSession::State::Ended;
    }
    return true;
}

bool LoginSessionTable::signOutByRefreshToken(qint64 userId, const QString& refreshToken) {
    auto id = m_refreshTokens.constFind(refreshToken);
    if (refreshToken.isEmpty() || id == m_refreshTokens.cend()) {
        return false;
    }
    LoginSession& session = m_sessions.at(id.value());
    // A token of another user gets the same answer as an unknown one and leaves that session
    // untouched.
    if (session.userId != userId) {
        return false;
    }
    if (session.state == LoginSession::State::Active) {
        session.state = LoginSession::State::Ended;
    }
    return true;
}

// Returns a copy, so changing it does not affect the table.
std::optional<LoginSession> LoginSessionTable::activeSession(qint64 userId) const {
    for (const auto& [id, session] : m_sessions) {
        if (session.userId == userId && session.state == LoginSession::State::Active) {
            return session;
        }
    }
    return std::nullopt;
}

bool LoginSessionTable::expireAccessToken(qint64 userId) {
    LoginSession* session = liveSessionOf(userId);
    if (!session) {
        return false;
    }
    session->accessExpiresAtMs = nowMs();
    // The expiry is stored twice, and checkAccessToken reads this record, so setting only the
    // session's field would leave the token valid. Earlier access tokens of the session keep their
    // own expiry.
    m_accessTokens[session->accessToken].expiresAtMs = session->accessExpiresAtMs;
    return true;
}

// Clears just the two counts; sessions and tokens stay as they are.
void LoginSessionTable::resetCounters() {
    m_refreshes = 0;
    m_renewals = 0;
}

} // namespace localsvc
