#pragma once

#include "utils/api_response.h"
#include "utils/async/completer.h"
#include "utils/async/single_flight.h"
#include "utils/http_response.h"
#include "utils/token_ensure_result.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QMap>
#include <QString>

#include <nlohmann/json.hpp>

#include <exception>
#include <functional>
#include <optional>

struct PlayerinfoModel;

// Keeping the login session's token usable, and the session state that goes with it. A token about to
// expire is refreshed early (one refresh at a time: callers join the running one); an expired or refused
// one is renewed by user id, once at a time, with a second pass on a fresh encrypted session and a wait for
// the network when a pass failed for want of it. A renewal the service answers with "replaced by another
// login" signs the user out. Static over process-wide state; runs on the UI event loop only.
//
// Nothing here logs a token, a refresh token, an "Authorization" header or a body.
class TokenRenewal {
public:
    using Json = nlohmann::ordered_json;
    using Headers = QMap<QString, QString>;

    static constexpr qint64 expiringSoonMs = 180000;
    static constexpr qint64 renewCooldownMs = 60000;
    static constexpr qint64 refreshLimitMs = 60000;
    static constexpr qint64 authIdLimitMs = 40000;
    static constexpr qint64 networkWaitMs = 20000;
    static constexpr qint64 lastPassNetworkWaitMs = 15000;
    static constexpr qint64 secondPassPauseMs = 400;

    // The "Authorization" header's value for an access token.
    static QString bearer(const QString& token) { return QStringLiteral("Bearer ") + token; }

    struct SessionFlags {
        bool sessionRevoked = false;
        bool loginRedirectScheduled = false;
        std::optional<QString> lastRenewFailureMessage;
        bool lastRenewFailureTransient = false;
        bool renewInterruptedByNetwork = false;
    };

    TokenRenewal() = delete;

    // ---- Session state

    static void markSessionRevoked(const std::optional<QString>& reason = std::nullopt);
    static void resetSessionState();
    static const SessionFlags& flags() { return state(); }
    static void setOnTokenRefreshed(std::function<void()> callback);
    // Clears the session state and forgets running renewals (their waiters still get results).
    static void resetForTests();

    // ---- Renewal

    // Never fails: (false, false), (true, false) or (true, true).
    static QCoro::Task<TokenEnsureResult> ensureValidToken();
    // True when no expiry is stored or it is less than `expiringSoonMs` away.
    [[nodiscard]] static bool isTokenExpiringSoon();
    // The early refresh of a token about to expire; callers while one runs join it.
    static QCoro::Task<TokenEnsureResult> refreshIfNeeded();
    // The renewal by user id; a call while one runs joins it.
    static QCoro::Task<TokenEnsureResult> renewByUserId(bool skipAccessTokenRefresh = false);
    [[nodiscard]] static bool isRenewing() { return state().renewCompleter.has_value(); }
    // The outcome of the running renewal by user id; false at once when none runs.
    [[nodiscard]] static QCoro::Task<bool> waitIfRenewing();
    // The answer to a request that needed a login after the renewal failed; schedules the trip to the
    // sign-in page when no user is stored.
    static ApiResponse<Json> unauthorizedAfterRenewFailed();
    // The sign-out of a login another device replaced.
    static QCoro::Task<> handleLoginSessionReplaced(std::optional<QString> reason = std::nullopt);
    // True as soon as the machine reports a connection; false when `timeoutMs` of Clock time pass first.
    [[nodiscard]] static QCoro::Task<bool> waitForNetworkConnectivity(qint64 timeoutMs = networkWaitMs);

    // ---- Pure rules

    // The ids to renew by: the token's, then the stored user's, each once and only when positive.
    static QList<qint64> candidateUserIds(const std::optional<QString>& idFromToken, qint64 storedUserId);
    [[nodiscard]] static std::optional<QString> userIdFromStoredJwt(const std::optional<QString>& token);
    // A failure of the network or the encrypted session rather than a refusal.
    [[nodiscard]] static bool isTransientException(const std::exception_ptr& error);

private:
    struct State : SessionFlags {
        std::function<void()> onTokenRefreshed;
        // Present only while renewByUserId runs.
        std::optional<Completer<bool>> renewCompleter;
        SingleFlight<TokenEnsureResult> refreshFlight;
    };
    static State& state();

    static QCoro::Task<TokenEnsureResult> refreshIfNeededBody();
    [[nodiscard]] static QCoro::Task<std::optional<TokenEnsureResult>> tryAccessTokenRefresh();
    static QCoro::Task<TokenEnsureResult> renewBody(bool skipAccessTokenRefresh);
    [[nodiscard]] static QCoro::Task<std::optional<TokenEnsureResult>>
    tryIds(const Headers& headers, const QString& device, const PlayerinfoModel& user,
           const QList<qint64>& candidates);
    static QCoro::Task<int> attemptAuthIdRenew(const Headers& headers, const QString& device,
                                               const PlayerinfoModel& user, qint64 id);
    [[nodiscard]] static QCoro::Task<std::optional<TokenEnsureResult>> handleAuthIdOutcome(int outcome);
    [[nodiscard]] static QCoro::Task<bool> saveRenewedToken(const Json& body);
    static void markRenewBusinessFailure(const std::optional<Json>& body);
    static void markRenewException(const std::exception_ptr& error);
    [[nodiscard]] static std::optional<QString> tryExtractResponseMessage(const HttpResponse& response);
    static void notifyTokenRefreshed();
    static void finishRenewCompleter(bool success);
};
