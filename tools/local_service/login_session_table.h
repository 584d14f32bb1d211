#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

#include <functional>
#include <map>
#include <optional>

namespace localsvc {

// What a bearer token is worth at the moment it is presented.
enum class TokenStatus {
    Absent,   // no "Authorization: Bearer" header
    Valid,    // belongs to a live session and has not expired
    Unknown,  // never issued, or its session ended by sign-out or by a later sign-in on the same device
    Expired,  // its session lives but the token's own lifetime has passed
    Replaced, // its session was replaced by a sign-in of the same user on another device
};

struct TokenCheck {
    TokenStatus status = TokenStatus::Absent;
    std::optional<qint64> userId; // set only when Valid
};

// The tokens of one answer of "/login/auth", "/login/refresh" or "/login/authid".
struct IssuedTokens {
    QString accessToken;
    QString refreshToken;
    int expiresInMinutes = 0;
    QString sessionNonce;
};

// One login session: a sign-in of a user on a device, renewed any number of times.
struct LoginSession {
    enum class State { Active, Replaced, Ended };

    qint64 id = 0;
    qint64 userId = 0;
    QString device; // trimmed, lower-cased login device
    QString nonce;  // stays the same across renewals
    QString accessToken;
    qint64 accessExpiresAtMs = 0;
    QString refreshToken;
    qint64 refreshExpiresAtMs = 0;
    State state = State::Active;
};

// The service's login sessions. A user has at most one live session: a sign-in on another device marks the
// older one replaced, a sign-in on the same device ends it. A renewal rotates both tokens of the session; the
// older refresh token stops working at once, while the older access token stays usable until its own expiry,
// as with self-contained bearer tokens. Times come from a settable clock, so tests can move past expiries.
class LoginSessionTable {
public:
    enum class RenewVerdict {
        Ok,
        Unknown,     // no live session behind the credential, or not this user's
        Expired,     // the session outlived its refresh token
        Replaced,    // the session was replaced on another device
        WrongDevice, // the session is bound to another login device
    };
    struct RenewResult {
        RenewVerdict verdict = RenewVerdict::Unknown;
        IssuedTokens tokens; // filled only when Ok
    };

    LoginSessionTable();

    // Milliseconds since the epoch; an empty function goes back to the wall clock.
    void setClock(std::function<qint64()> nowMs);
    qint64 nowMs() const;

    // Lifetimes in whole minutes, as the token answer states them ("expiresIn"). 0 issues tokens that are
    // expired on arrival.
    void setAccessLifetimeMinutes(int minutes) { m_accessMinutes = minutes; }
    int accessLifetimeMinutes() const { return m_accessMinutes; }
    void setRefreshLifetimeMinutes(int minutes) { m_refreshMinutes = minutes; }
    int refreshLifetimeMinutes() const { return m_refreshMinutes; }

    // A new session for a user whose credentials were checked by the caller.
    IssuedTokens signIn(qint64 userId, const QString& device);

    TokenCheck checkAccessToken(const QString& token) const;

    // "/login/refresh": proven by the session's current access token, expired or not.
    RenewResult refresh(const QString& accessToken);
    // "/login/authid": proven by the session's current refresh token and its login device.
    RenewVerdict refreshTokenVerdict(qint64 userId, const QString& refreshToken, const QString& device) const;
    RenewResult renewByRefreshToken(qint64 userId, const QString& refreshToken, const QString& device);

    // Ends the session behind any access token it ever had, or behind its current refresh token when the user
    // matches. False when nothing identifies a session.
    bool signOutByAccessToken(const QString& accessToken);
    bool signOutByRefreshToken(qint64 userId, const QString& refreshToken);

    // --- for tests ---
    std::optional<LoginSession> activeSession(qint64 userId) const;
    // The session's current access token expires now; its refresh token still renews it.
    bool expireAccessToken(qint64 userId);
    int refreshCount() const { return m_refreshes; } // successful "/login/refresh" renewals
    int renewCount() const { return m_renewals; }    // successful "/login/authid" renewals
    void resetCounters();

    static QString normalizeDevice(const QString& device);

private:
    struct AccessRecord {
        qint64 sessionId = 0;
        qint64 expiresAtMs = 0;
    };

    LoginSession* liveSessionOf(qint64 userId);
    void issueInto(LoginSession& session, IssuedTokens& out);
    QString makeAccessToken(qint64 userId, qint64 expiresAtMs);

    std::function<qint64()> m_clock;
    int m_accessMinutes = 120;
    int m_refreshMinutes = 30 * 24 * 60;
    QByteArray m_signingKey;
    qint64 m_nextSessionId = 1;
    std::map<qint64, LoginSession> m_sessions;
    QHash<QString, AccessRecord> m_accessTokens; // every access token ever issued
    QHash<QString, qint64> m_refreshTokens;      // the current one of each session, ended ones included
    int m_refreshes = 0;
    int m_renewals = 0;
};

} // namespace localsvc
