/*
 * Keeps the access token usable. ensureValidToken lets a valid token pass, sends one near expiry
 * through refreshIfNeeded and a missing or expired one through renewByUserId. The short route
 * posts the access token to /login/refresh; the long one posts the refresh token and a user id to
 * /login/authid, in up to three passes. Callers arriving during renewByUserId wait on its
 * completer in the shared State. Failures leave a text and a transient flag there, from which
 * unauthorizedAfterRenewFailed builds the answer. Once the session is marked revoked, no renewal
 * starts until the state is reset.
 */
#include "session/token_renewal.h"

#include "configs/server.h"
#include "models/playerinfo_model.h"
#include "models/token_model.h"
#include "platform/connectivity.h"
#include "platform/preferences.h"
#include "session/device_identity.h"
#include "session/session_revocation.h"
#include "session/storage_provider.h"
#include "session/token_renewal_policy.h"
#include "utils/async/clock.h"
#include "utils/async/spawn_detached.h"
#include "utils/async/with_timeout.h"
#include "utils/crypto_session_manager.h"
#include "utils/error_text.h"
#include "utils/failure_classifier.h"
#include "utils/json/json_parse.h"
#include "utils/json/json_text.h"
#include "utils/log.h"
#include "utils/network_error.h"
#include "utils/retry_policy.h"

#include <QStringDecoder>
#include <QTimer>

namespace {

using Json = nlohmann::ordered_json;

// The REST client's tag: the renewal is part of it.
const QString kTokenRenewalTag = QStringLiteral("[HttpUtil]");
const QString kExpiredText = QStringLiteral("登录已过期，请重新登录");
const QString kUnstableText = QStringLiteral("网络不稳定，请重试");
// Same wording as SessionRevocation::defaultNotice(); change the two together, or the toast and
// the request's answer will differ.
const QString kReplacedText = QStringLiteral("您的账号已在其他设备登录，请重新登录");
const QString kRecoveringText = QStringLiteral("登录状态恢复中，请稍后重试");
const QString kUnrestorableText = QStringLiteral("登录状态无法恢复，请重新登录");

// The raw extras of a decoded body ("extras", else "Extras").
Json rawExtrasOf(const std::optional<Json>& body) {
    if (!body) {
        return Json();
    }
    // The pointer leads into the body, so the value is copied out and the caller may drop the
    // body.
    const Json* extras = JsonText::eitherKey(*body, "extras", "Extras");
    return extras ? *extras : Json();
}

// The decoded body, or none when it is empty or cannot be opened or read.
std::optional<Json> decodeQuietly(const HttpResponse& response) {
    try {
        return CryptoSessionManager::instance().parseResponse(response);
    } catch (...) {
        // Not lost: an unreadable body reads as none, which every caller takes for a failed answer.
        return std::nullopt;
    }
}

// getPlayerInfo throws on an unreadable text. Here that counts as no user, because the answer to a
// failed request has to be built either way.
std::optional<PlayerinfoModel> storedUserQuietly() {
    try {
        return StorageProvider::getPlayerInfo();
    } catch (const std::exception& e) {
        logDebug(kTokenRenewalTag, QStringLiteral("stored user unreadable: ") + QString::fromUtf8(e.what()));
        return std::nullopt;
    }
}

} // namespace

// renewBody runs at most three passes: delayAfter(1) is slept before the second, while
// delayAfter(2) is only the limit on waiting for the network before the last. The same failure
// kinds decide what counts as transient, for exceptions as well as for HTTP statuses, so adding a
// kind here changes the answers callers get too.
const RetryPolicy& tokenRenewalPolicy() {
    static const RetryPolicy policy(3, {TokenRenewal::secondPassPauseMs, TokenRenewal::lastPassNetworkWaitMs},
                                    {FailureKind::network, FailureKind::timeout, FailureKind::malformed});
    return policy;
}

// ---------------------------------------------------------------------------------------------------------
// Session state

TokenRenewal::State& TokenRenewal::state() {
    // One object for the whole process. Coroutines here hold a reference to it across their waits,
    // so after resuming they see what others changed meanwhile, such as a revocation.
    static State s;
    return s;
}

void TokenRenewal::markSessionRevoked(const std::optional<QString>& reason) {
    State& s = state();
    s.sessionRevoked = true;
    // Marks the trip to the sign-in page as taken care of, so unauthorizedAfterRenewFailed does
    // not schedule one of its own. An empty reason below leaves the earlier failure text standing.
    s.loginRedirectScheduled = true;
    if (reason && !reason->isEmpty()) {
        s.lastRenewFailureMessage = *reason;
    }
}

// Must run before a new session can renew, as renewByUserId refuses while sessionRevoked is set.
// The listener and a renewal still running are left alone, so its waiters still get their result.
void TokenRenewal::resetSessionState() {
    State& s = state();
    s.sessionRevoked = false;
    s.loginRedirectScheduled = false;
    s.lastRenewFailureMessage.reset();
    s.lastRenewFailureTransient = false;
    s.renewInterruptedByNetwork = false;
}

void TokenRenewal::setOnTokenRefreshed(std::function<void()> callback) {
    state().onTokenRefreshed = std::move(callback);
}

void TokenRenewal::resetForTests() {
    state() = State{};
}

// Turns the recorded failure into the answer for the request that hit it. Transient comes first
// and gives an error or network error, not unauthorized, so a dropped connection does not look
// like an ended session. Then come a revoked session, a missing user, and last a user who is still
// stored.
ApiResponse<Json> TokenRenewal::unauthorizedAfterRenewFailed() {
    State& s = state();
    const std::optional<PlayerinfoModel> user = storedUserQuietly();
    if (s.lastRenewFailureTransient) {
        if (!user) {
            return ApiResponse<Json>::networkError();
        }
        return ApiResponse<Json>::error(s.lastRenewFailureMessage.value_or(kUnstableText));
    }
    if (s.sessionRevoked) {
        return ApiResponse<Json>::unauthorized(s.lastRenewFailureMessage.value_or(kReplacedText));
    }
    if (!user) {
        // The flag lets one trip through: if ten requests fail together with no stored user, the
        // first schedules the sign-in page and the other nine only get their answer.
        // resetSessionState arms it again.
        if (!s.loginRedirectScheduled) {
            s.loginRedirectScheduled = true;
            // After the current frame, so the caller's answer lands before the page changes.
            QTimer::singleShot(0, &SessionRevocation::instance(), [] {
                spawnDetached(&SessionRevocation::instance(),
                              SessionRevocation::instance().forceToLogin(true), kTokenRenewalTag);
            });
        }
        return ApiResponse<Json>::unauthorized(s.lastRenewFailureMessage.value_or(kExpiredText));
    }
    // The user is still stored, so the local session is kept: the request is refused but nobody is
    // sent to the sign-in page.
    return ApiResponse<Json>::unauthorized(s.lastRenewFailureMessage.value_or(kUnstableText));
}

// ---------------------------------------------------------------------------------------------------------
// Renewal

QCoro::Task<TokenEnsureResult> TokenRenewal::ensureValidToken() {
    // In the results, the first flag says a usable token is there, the second that a new one was
    // saved. A token that is simply good gives true, false without any request.
    QCoro::Task<bool> checking = StorageProvider::hasValidToken();
    const bool valid = co_await std::move(checking);
    if (!valid) {
        // False lets renewByUserId try /login/refresh itself before it turns to the refresh token.
        QCoro::Task<TokenEnsureResult> renewing = renewByUserId(false);
        co_return co_await std::move(renewing);
    }
    if (isTokenExpiringSoon()) {
        QCoro::Task<TokenEnsureResult> refreshing = refreshIfNeeded();
        const TokenEnsureResult refreshed = co_await std::move(refreshing);
        co_return refreshed;
    }
    co_return TokenEnsureResult{true, false};
}

bool TokenRenewal::isTokenExpiringSoon() {
    const std::optional<qint64> expiry =
        Preferences::instance().getInt(QString::fromLatin1(StorageProvider::tokenExpiryKey));
    // A missing expiry counts as expiring. Otherwise the answer turns true expiringSoonMs ahead of
    // the end: with an expiry of 1000000 and a margin of 300000, from 700000 on.
    return !expiry || Clock::instance().nowMs() >= *expiry - expiringSoonMs;
}

QCoro::Task<TokenEnsureResult> TokenRenewal::refreshIfNeeded() {
    return state().refreshFlight.run([] { return refreshIfNeededBody(); });
}

QCoro::Task<TokenEnsureResult> TokenRenewal::refreshIfNeededBody() {
    // After a recent attempt a token that still works is used as it is, so a failing refresh is
    // not repeated by every request in the last minutes of its life. Without a valid token the
    // cooldown does not hold anything back.
    if (StorageProvider::isTokenRenewCooldownActive(renewCooldownMs)) {
        QCoro::Task<bool> checking = StorageProvider::hasValidToken();
        const bool valid = co_await std::move(checking);
        if (valid) {
            co_return TokenEnsureResult{true, false};
        }
    }
    std::optional<TokenEnsureResult> answer;
    // Carried out of the try block because a coroutine cannot co_await inside a catch handler, and
    // the fallback below has to wait.
    std::exception_ptr failure;
    try {
        // Stamped before the request, so a failed refresh starts the cooldown too.
        StorageProvider::markTokenRenewAttempt();
        QCoro::Task<std::optional<TokenEnsureResult>> refreshing = tryAccessTokenRefresh();
        answer = co_await std::move(refreshing);
    } catch (...) {
        failure = std::current_exception();
    }
    if (answer) {
        co_return *answer;
    }
    // tryAccessTokenRefresh handles the errors of its own request; what arrives here comes from
    // outside its try block, such as reading the stored token.
    if (failure && isTransientException(failure)) {
        state().renewInterruptedByNetwork = true;
    }
    // True, because /login/refresh was tried a moment ago and settled nothing.
    QCoro::Task<TokenEnsureResult> renewing = renewByUserId(true);
    co_return co_await std::move(renewing);
}

// Returns none when the refresh settled nothing and the caller should go on to /login/authid. A
// value is final: true, true after a saved token, false, false when the session is over.
QCoro::Task<std::optional<TokenEnsureResult>> TokenRenewal::tryAccessTokenRefresh() {
    State& s = state();
    QCoro::Task<std::optional<QString>> reading = StorageProvider::getStoredAccessToken();
    const std::optional<QString> stored = co_await std::move(reading);
    // Without a stored token there is nothing to send as the bearer, even though an expired one
    // would do.
    if (!stored || s.sessionRevoked) {
        co_return std::nullopt;
    }
    std::exception_ptr failure;
    try {
        QCoro::Task<QString> resolving = Server::getBaseUrl();
        const QString base = co_await std::move(resolving);
        CryptoSessionManager& crypto = CryptoSessionManager::instance();
        crypto.setBaseUrl(base);
        Headers headers;
        headers.insert(QStringLiteral("Authorization"), TokenRenewal::bearer(*stored));
        headers.insert(QStringLiteral("Accept"), QStringLiteral("application/json"));
        QCoro::Task<HttpResponse> sending =
            crypto.send(QStringLiteral("POST"), QStringLiteral("/login/refresh"), std::move(headers),
                        std::nullopt, false, TransportLimits::signInReplyBytes);
        QCoro::Task<HttpResponse> limited =
            withTimeout(std::move(sending), refreshLimitMs, "refresh timed out");
        const HttpResponse response = co_await std::move(limited);
        const std::optional<Json> body = decodeQuietly(response);

        // Looked at before the status code, so a replaced session is recognised whatever status
        // the answer carries. The result is final, which keeps the caller from going on to
        // /login/authid with a session that has ended.
        if (ApiResponseCommon::isLoginSessionReplaced(std::nullopt, rawExtrasOf(body))) {
            QCoro::Task<> signingOut = handleLoginSessionReplaced();
            co_await std::move(signingOut);
            co_return TokenEnsureResult{false, false};
        }
        if (response.statusCode == 200 && body && body->is_object() && body->contains("result") &&
            (*body)["result"].is_object()) {
            // The session may have been revoked while the request was under way. Saving now would
            // put tokens back into a storage that the sign-out clears.
            if (s.sessionRevoked) {
                co_return TokenEnsureResult{false, false};
            }
            const TokenModel token = TokenModel::fromJson((*body)["result"]);
            // Tested before saving, so an answer without a token does not overwrite the stored
            // one.
            if (token.accessToken.isEmpty()) {
                co_return std::nullopt;
            }
            QCoro::Task<> saving = StorageProvider::saveToken(token);
            co_await std::move(saving);
            // Reads the token back to prove it usable. An expiresIn of 0, for example, stores an
            // expiry equal to now; getToken wants now to be less than that, so the refresh counts
            // as not done.
            QCoro::Task<bool> checking = StorageProvider::hasValidToken();
            const bool valid = co_await std::move(checking);
            if (!valid) {
                co_return std::nullopt;
            }
            // Called after the save, so a listener that asks for the token gets the new one.
            notifyTokenRefreshed();
            // Clears what an earlier failure left, or a later unauthorizedAfterRenewFailed would
            // speak for a problem already over.
            s.lastRenewFailureMessage.reset();
            s.lastRenewFailureTransient = false;
            s.renewInterruptedByNetwork = false;
            logDebug(kTokenRenewalTag, QStringLiteral("access token refreshed"));
            co_return TokenEnsureResult{true, true};
        }
        co_return std::nullopt;
    } catch (...) {
        failure = std::current_exception();
    }
    if (isTransientException(failure)) {
        s.renewInterruptedByNetwork = true;
    }
    logDebug(kTokenRenewalTag, QStringLiteral("refresh failed: ") + errorText(failure));
    co_return std::nullopt;
}

// Ends the running renewal for those who wait on it. The state is emptied before complete(),
// because a resumed waiter may ask for a renewal again and must not join the one just finished. A
// second call finds nothing and returns.
void TokenRenewal::finishRenewCompleter(bool success) {
    State& s = state();
    if (!s.renewCompleter) {
        return;
    }
    Completer<bool> running = *s.renewCompleter;
    s.renewCompleter.reset();
    running.complete(success);
}

// One renewal runs at a time. A caller who finds one running joins it, and its own
// skipAccessTokenRefresh then has no effect.
QCoro::Task<TokenEnsureResult> TokenRenewal::renewByUserId(bool skipAccessTokenRefresh) {
    State& s = state();
    if (s.sessionRevoked) {
        co_return TokenEnsureResult{false, false};
    }
    if (s.renewCompleter) {
        // Copied, as finishRenewCompleter empties the optional while this caller waits; the copies
        // share one outcome.
        const Completer<bool> running = *s.renewCompleter;
        QCoro::Task<bool> joining = running.future();
        const bool v = co_await std::move(joining);
        // A joined success means the running renewal obtained a new token, so both flags follow
        // the one result.
        co_return TokenEnsureResult{v, v};
    }
    Completer<bool> mine;
    // There is no wait between the check above and this line, so on one thread two callers cannot
    // both become the renewer. Keep it that way: a co_await in between would let a second one in.
    s.renewCompleter = mine;
    StorageProvider::markTokenRenewAttempt();

    std::optional<TokenEnsureResult> answer;
    std::exception_ptr failure;
    try {
        QCoro::Task<TokenEnsureResult> renewing = renewBody(skipAccessTokenRefresh);
        answer = co_await std::move(renewing);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // A throw counts as a failed renewal and is not passed on. The flag decides whether the
        // request is answered as a passing problem; the failure text stays what it was.
        s.lastRenewFailureTransient = isTransientException(failure);
        logDebug(kTokenRenewalTag, QStringLiteral("renewal failed: ") + errorText(failure));
        answer = TokenEnsureResult{false, false};
    }
    // Every path finishes the renewal exactly once; this catches any that did not.
    if (!mine.isCompleted()) {
        // Reached when renewBody threw, for instance over an unreadable stored user. Without this
        // the joined callers would stay suspended.
        finishRenewCompleter(answer->ok);
        mine.complete(answer->ok);
    }
    co_return *answer;
}

// Runs the renewal in order: stored user, network, optional refresh, then up to three passes over
// the user ids. Each return has to be preceded by finishRenewCompleter, here or in
// handleAuthIdOutcome, with the same success as the result.
QCoro::Task<TokenEnsureResult> TokenRenewal::renewBody(bool skipAccessTokenRefresh) {
    State& s = state();
    CryptoSessionManager& crypto = CryptoSessionManager::instance();

    // Throws on an unreadable text, which ends in the caller's handler; the storage is cleared
    // only when no user is stored at all.
    const std::optional<PlayerinfoModel> user = StorageProvider::getPlayerInfo();
    if (!user) {
        QCoro::Task<> clearing = StorageProvider::clearStorage();
        co_await std::move(clearing);
        // False, as the storage has just been cleared.
        QCoro::Task<> toLogin = SessionRevocation::instance().forceToLogin(false);
        co_await std::move(toLogin);
        finishRenewCompleter(false);
        co_return TokenEnsureResult{false, false};
    }

    QCoro::Task<QString> resolving = Server::getBaseUrl();
    QString base = co_await std::move(resolving);
    QCoro::Task<bool> checking = StorageProvider::hasValidToken();
    const bool valid = co_await std::move(checking);
    // Only a missing or expired token waits for the network and starts with a fresh crypto
    // session; one that still works goes straight on.
    if (!valid) {
        QCoro::Task<bool> waiting = waitForNetworkConnectivity(networkWaitMs);
        const bool online = co_await std::move(waiting);
        if (!online) {
            // Being offline says nothing about the session, so it is marked transient and the user
            // stays signed in.
            s.lastRenewFailureTransient = true;
            finishRenewCompleter(false);
            co_return TokenEnsureResult{false, false};
        }
        crypto.reset();
    }
    // Comes after every reset of the crypto session in this method, here and before the later
    // passes.
    crypto.setBaseUrl(base);

    // A value from the refresh is final even when it is a failure; only none leads on to the
    // refresh token.
    if (!skipAccessTokenRefresh) {
        QCoro::Task<std::optional<TokenEnsureResult>> refreshing = tryAccessTokenRefresh();
        const std::optional<TokenEnsureResult> refreshed = co_await std::move(refreshing);
        if (refreshed) {
            finishRenewCompleter(refreshed->ok);
            co_return *refreshed;
        }
    }

    const QString device = DeviceIdentity::resolveForSessionRenew();
    QCoro::Task<std::optional<QString>> reading = StorageProvider::getStoredAccessToken();
    // Read expired or not: it serves as the bearer and as a source for the user id. Header, device
    // and candidates are built once and reused by all passes.
    const std::optional<QString> stored = co_await std::move(reading);
    Headers headers;
    headers.insert(QStringLiteral("Content-Type"), QStringLiteral("application/json; charset=utf-8"));
    headers.insert(QStringLiteral("Accept"), QStringLiteral("application/json"));
    if (stored && !stored->isEmpty()) {
        headers.insert(QStringLiteral("Authorization"), TokenRenewal::bearer(*stored));
    }
    const QList<qint64> candidates = candidateUserIds(userIdFromStoredJwt(stored), user->id);

    // When tryIds gives an answer, handleAuthIdOutcome has already finished the completer, so it
    // is returned as it is.
    QCoro::Task<std::optional<TokenEnsureResult>> firstPass = tryIds(headers, device, *user, candidates);
    std::optional<TokenEnsureResult> answer = co_await std::move(firstPass);
    if (answer) {
        co_return *answer;
    }

    // Only a transient failure is worth a pause. After any other undecided outcome the second pass
    // starts at once, with a fresh crypto session and a newly resolved base address.
    if (s.lastRenewFailureTransient) {
        QCoro::Task<> pausing = Clock::instance().sleep(tokenRenewalPolicy().delayAfter(1));
        co_await std::move(pausing);
    }
    crypto.reset();
    QCoro::Task<QString> resolvingAgain = Server::getBaseUrl();
    base = co_await std::move(resolvingAgain);
    crypto.setBaseUrl(base);
    QCoro::Task<std::optional<TokenEnsureResult>> secondPass = tryIds(headers, device, *user, candidates);
    answer = co_await std::move(secondPass);
    if (answer) {
        co_return *answer;
    }

    // The last pass is reserved for transient failures, and the time limit applies to the wait for
    // the network, not to the pass. A revocation that came in meanwhile stops it.
    if (s.lastRenewFailureTransient && !s.sessionRevoked) {
        QCoro::Task<bool> waiting = waitForNetworkConnectivity(tokenRenewalPolicy().delayAfter(2));
        const bool online = co_await std::move(waiting);
        if (online) {
            crypto.reset();
            QCoro::Task<QString> resolvingLast = Server::getBaseUrl();
            base = co_await std::move(resolvingLast);
            crypto.setBaseUrl(base);
            // Cleared so that the last pass sets its own verdict; otherwise a transient mark from
            // the second pass could stand for a failure of another kind.
            s.lastRenewFailureTransient = false;
            QCoro::Task<std::optional<TokenEnsureResult>> lastPass =
                tryIds(headers, device, *user, candidates);
            answer = co_await std::move(lastPass);
            if (answer) {
                co_return *answer;
            }
        }
    }
    // No pass settled the matter. Storage and user stay, and the recorded failure tells the
    // requests what to answer.
    finishRenewCompleter(false);
    co_return TokenEnsureResult{false, false};
}

// One pass over the candidate ids. The parameters are references held across waits, so they must
// outlive the coroutine; renewBody's locals do, as it awaits each pass.
QCoro::Task<std::optional<TokenEnsureResult>> TokenRenewal::tryIds(const Headers& headers,
                                                                   const QString& device,
                                                                   const PlayerinfoModel& user,
                                                                   const QList<qint64>& candidates) {
    State& s = state();
    if (candidates.isEmpty()) {
        s.lastRenewFailureMessage = kRecoveringText;
        s.lastRenewFailureTransient = false;
        co_return std::nullopt;
    }
    int outcome = 0;
    for (const qint64 id : candidates) {
        QCoro::Task<int> attempt = attemptAuthIdRenew(headers, device, user, id);
        outcome = co_await std::move(attempt);
        // Only a refusal as expired (-2) moves on to the next id. With candidates 42 and 7, -2 for
        // 42 and then 1 for 7 gives 1, while a 0 for 42 ends the pass with 7 untried. If all are
        // refused, -2 stands.
        if (outcome != -2) {
            break;
        }
    }
    QCoro::Task<std::optional<TokenEnsureResult>> handling = handleAuthIdOutcome(outcome);
    co_return co_await std::move(handling);
}

// Acts on an attempt's code and finishes the completer whenever the matter is settled. None, for
// code 0, leaves the completer open and tells renewBody to try another pass.
QCoro::Task<std::optional<TokenEnsureResult>> TokenRenewal::handleAuthIdOutcome(int outcome) {
    State& s = state();
    switch (outcome) {
    case 1:
        finishRenewCompleter(true);
        co_return TokenEnsureResult{true, true};
    case -1: {
        s.lastRenewFailureMessage = QStringLiteral("LoginSessionReplaced");
        s.lastRenewFailureTransient = false;
        // Started before the waiters resume: the sign-out revokes the session before its first wait, so every
        // caller joined to this renewal sees the revocation and none starts a renewal of its own.
        QCoro::Task<> signOut = handleLoginSessionReplaced();
        // A QCoro task runs from its creation up to its first wait, so the sign-out has already
        // begun here although it is awaited only below.
        finishRenewCompleter(false);
        co_await std::move(signOut);
        co_return TokenEnsureResult{false, false};
    }
    case -2:
        // Ends the renewal without touching storage or scheduling a sign-in page. Returning a
        // value also keeps renewBody from repeating a request the service has refused.
        s.lastRenewFailureMessage = kExpiredText;
        s.lastRenewFailureTransient = false;
        finishRenewCompleter(false);
        logLine(QStringLiteral("[HttpUtil] refresh token rejected, keep local session"));
        co_return TokenEnsureResult{false, false};
    case -3: {
        // unauthorizedAfterRenewFailed tests the transient flag before the revoked one, so a
        // leftover true would hide the end of the session behind an ordinary error.
        s.lastRenewFailureTransient = false;
        // Revoked first, so the start-up decision and every waiting request see that the session is over.
        markSessionRevoked(kUnrestorableText);
        finishRenewCompleter(false);
        QCoro::Task<> toLogin = SessionRevocation::instance().forceToLogin(true, kUnrestorableText);
        co_await std::move(toLogin);
        co_return TokenEnsureResult{false, false};
    }
    default:
        co_return std::nullopt;
    }
}

// Makes one /login/authid request for one id and returns a code: 1 token saved, 0 undecided, -1
// session replaced, -2 session expired, -3 no token of either kind left. For 0 the state usually
// holds the text and whether another try may help.
QCoro::Task<int> TokenRenewal::attemptAuthIdRenew(const Headers& headers, const QString& device,
                                                  const PlayerinfoModel& user, qint64 id) {
    State& s = state();
    // Has its own repeated reads, so a missing refresh token costs about 750 ms in each attempt
    // before the checks below.
    QCoro::Task<std::optional<QString>> reading = StorageProvider::getRefreshToken();
    const std::optional<QString> refreshToken = co_await std::move(reading);
    if (!refreshToken || refreshToken->isEmpty()) {
        QCoro::Task<std::optional<QString>> readingAccess = StorageProvider::getStoredAccessToken();
        const std::optional<QString> access = co_await std::move(readingAccess);
        if (!access || access->isEmpty()) {
            // Neither token is left (a lost or unreadable credential store): nothing can renew this
            // session, and waiting would leave a signed-in shell whose every request fails.
            logLine(QStringLiteral(
                "[HttpUtil] authid skipped: no stored tokens, the session cannot be restored"));
            co_return -3;
        }
        logLine(QStringLiteral("[HttpUtil] authid skipped: no refresh token"));
        // An access token is still there, so the session is not given up. As the failure is not
        // transient, the second pass follows without a pause and the third is left out.
        s.lastRenewFailureMessage = kRecoveringText;
        s.lastRenewFailureTransient = false;
        co_return 0;
    }
    if (id <= 0) {
        logLine(QStringLiteral("[HttpUtil] authid skipped: no user id"));
        s.lastRenewFailureMessage = kRecoveringText;
        s.lastRenewFailureTransient = false;
        co_return 0;
    }
    std::exception_ptr failure;
    try {
        const Json body{{"userId", id},
                        {"account", user.account.toStdString()},
                        {"loginDevice", device.toStdString()},
                        {"refreshToken", refreshToken->toStdString()}};
        QCoro::Task<HttpResponse> sending = CryptoSessionManager::instance().send(
            QStringLiteral("POST"), QStringLiteral("/login/authid"), headers, body, false,
            TransportLimits::signInReplyBytes);
        QCoro::Task<HttpResponse> limited =
            withTimeout(std::move(sending), authIdLimitMs, "authid timed out");
        const HttpResponse response = co_await std::move(limited);
        const std::optional<Json> decoded = decodeQuietly(response);
        const Json extras = rawExtrasOf(decoded);
        // Replaced is tested before expired, and both before the status: either one settles the
        // attempt whatever status came with it.
        if (ApiResponseCommon::isLoginSessionReplaced(std::nullopt, extras)) {
            co_return -1;
        }
        if (ApiResponseCommon::isLoginSessionExpired(extras)) {
            co_return -2;
        }
        if (response.statusCode == 200) {
            if (decoded && decoded->is_object() && decoded->contains("result") &&
                !(*decoded)["result"].is_null()) {
                QCoro::Task<bool> saving = saveRenewedToken(*decoded);
                const bool saved = co_await std::move(saving);
                // Not saved means the session was revoked during the request; 0 leaves the
                // follow-up to that revocation.
                co_return saved ? 1 : 0;
            }
            markRenewBusinessFailure(decoded);
            co_return 0;
        }
        // Takes the service's own text if there is one; a 503 with an unreadable body gives "HTTP
        // 503".
        s.lastRenewFailureMessage = tryExtractResponseMessage(response).value_or(
            QStringLiteral("HTTP ") + QString::number(response.statusCode));
        s.lastRenewFailureTransient =
            tokenRenewalPolicy().retries(FailureClassifier::ofStatus(response.statusCode));
        co_return 0;
    } catch (...) {
        failure = std::current_exception();
    }
    // Also reached when storing the new token throws, not just when the request fails.
    markRenewException(failure);
    co_return 0;
}

QCoro::Task<bool> TokenRenewal::saveRenewedToken(const Json& body) {
    State& s = state();
    // Same guard as in tryAccessTokenRefresh: a sign-out that began during the request must not
    // find new tokens stored behind it.
    if (s.sessionRevoked) {
        co_return false;
    }
    QCoro::Task<> saving = StorageProvider::saveToken(TokenModel::fromJson(body["result"]));
    co_await std::move(saving);
    notifyTokenRefreshed();
    s.lastRenewFailureMessage.reset();
    s.lastRenewFailureTransient = false;
    s.renewInterruptedByNetwork = false;
    logDebug(kTokenRenewalTag, QStringLiteral("session renewed by user id"));
    co_return true;
}

// Handles a 200 without a usable result. A message becomes the failure text and counts as
// transient only if it contains the word for busy; with no message the failure is final for this
// pass. A body that is unreadable or no object is taken for a damaged answer and marked transient.
void TokenRenewal::markRenewBusinessFailure(const std::optional<Json>& body) {
    State& s = state();
    if (body && body->is_object()) {
        const Json* message =
            body->contains("message") && !(*body)["message"].is_null() ? &(*body)["message"] : nullptr;
        s.lastRenewFailureMessage = message ? JsonText::of(*message) : QStringLiteral("result is null");
        s.lastRenewFailureTransient = message && JsonText::of(*message).contains(QStringLiteral("繁忙"));
        return;
    }
    s.lastRenewFailureMessage = QStringLiteral("invalid response type");
    s.lastRenewFailureTransient = true;
}

// Leaves lastRenewFailureMessage alone; when no earlier text exists, unauthorizedAfterRenewFailed
// falls back to a fixed one.
void TokenRenewal::markRenewException(const std::exception_ptr& error) {
    State& s = state();
    s.lastRenewFailureTransient = isTransientException(error);
    if (s.lastRenewFailureTransient) {
        s.renewInterruptedByNetwork = true;
    }
    logDebug(kTokenRenewalTag, QStringLiteral("authid failed: ") + errorText(error));
}

std::optional<QString> TokenRenewal::tryExtractResponseMessage(const HttpResponse& response) {
    auto messageOf = [](const Json& json) -> std::optional<QString> {
        if (json.is_object() && json.contains("message") && !json["message"].is_null()) {
            return JsonText::of(json["message"]);
        }
        return std::nullopt;
    };
    try {
        const std::optional<Json> decoded = CryptoSessionManager::instance().parseResponse(response);
        if (decoded) {
            // A decoded body without a message does not end the search; the raw body is still
            // tried below.
            if (auto m = messageOf(*decoded)) {
                return m;
            }
        }
    } catch (...) {
        // Not lost: a body that is not sealed is read as plain JSON below.
    }
    try {
        const Json raw = JsonParse::parse(response.body.trimmed().toStdString());
        return messageOf(raw);
    } catch (...) {
        // Not lost: no readable message; the caller names the status instead.
        return std::nullopt;
    }
}

void TokenRenewal::notifyTokenRefreshed() {
    // Copied, so the listener may replace itself through setOnTokenRefreshed while it runs.
    const std::function<void()> callback = state().onTokenRefreshed;
    if (!callback) {
        return;
    }
    try {
        // The new token is already stored at this point. A listener's exception let through would
        // make the finished renewal count as failed.
        callback();
    } catch (...) {
        logDebug(kTokenRenewalTag, QStringLiteral("token refresh listener failed"));
    }
}

QCoro::Task<> TokenRenewal::handleLoginSessionReplaced(std::optional<QString> reason) {
    const std::optional<QString> why = reason && !reason->isEmpty()
                                           ? reason
                                           : std::optional<QString>(QStringLiteral("LoginSessionReplaced"));
    // No toast text is given, so the default notice of SessionRevocation applies.
    QCoro::Task<> signingOut = SessionRevocation::instance().performForcedLogout(why);
    co_await std::move(signingOut);
}

// Joins a running renewByUserId and reports its success. False means either that it failed or that
// none was running; a refresh still at /login/refresh on behalf of refreshIfNeeded does not count
// as running.
QCoro::Task<bool> TokenRenewal::waitIfRenewing() {
    State& s = state();
    if (!s.renewCompleter) {
        co_return false;
    }
    const Completer<bool> running = *s.renewCompleter;
    QCoro::Task<bool> joining = running.future();
    co_return co_await std::move(joining);
}

QCoro::Task<bool> TokenRenewal::waitForNetworkConnectivity(qint64 timeoutMs) {
    Clock& clock = Clock::instance();
    const qint64 deadline = clock.nowMs() + timeoutMs;
    for (;;) {
        // The limit is checked before each probe, so a timeout of 0 gives false without probing.
        // With 1200, probes fall at about 0, 500 and 1000, and the wait gives up at about 1500.
        if (Clock::instance().nowMs() >= deadline) {
            co_return false;
        }
        bool connected = false;
        try {
            connected = Connectivity::instance().isConnected();
        } catch (...) {
            // Not lost: an unreadable network state counts as offline until the wait's limit.
            connected = false;
        }
        if (connected) {
            // A further 400 ms after the network is reported up. It may run past the deadline, and
            // the state is not probed again.
            QCoro::Task<> settling = Clock::instance().sleep(400);
            co_await std::move(settling);
            co_return true;
        }
        QCoro::Task<> pausing = Clock::instance().sleep(500);
        co_await std::move(pausing);
    }
}

// ---------------------------------------------------------------------------------------------------------
// Pure rules

QList<qint64> TokenRenewal::candidateUserIds(const std::optional<QString>& idFromToken, qint64 storedUserId) {
    // The token's own id goes first, the stored user's second, without repeats: "42" with stored
    // 42 gives 42 alone, "42" with stored 7 gives 42, 7. Text that is no number, overflows 64 bits
    // or is not positive is dropped, so the list can be empty.
    QList<qint64> ids;
    if (idFromToken) {
        bool ok = false;
        const qint64 id = idFromToken->toLongLong(&ok);
        if (ok && id > 0) {
            ids << id;
        }
    }
    if (storedUserId > 0 && !ids.contains(storedUserId)) {
        ids << storedUserId;
    }
    return ids;
}

// Reads the user id from the middle part of the token, only as a first candidate for
// /login/authid. Whatever cannot be read gives none, never an exception.
std::optional<QString> TokenRenewal::userIdFromStoredJwt(const std::optional<QString>& token) {
    if (!token || token->isEmpty()) {
        return std::nullopt;
    }
    try {
        const QStringList parts = token->split(u'.');
        if (parts.size() < 2) {
            return std::nullopt;
        }
        QString payload = parts[1];
        // A JWT uses the URL form of base64 without padding, so the two differing characters are
        // mapped back and the length is filled up to a multiple of four.
        payload.replace(u'-', u'+').replace(u'_', u'/');
        // 22 characters leave 2 and get two signs, 23 leave 3 and get one, 24 need none. 21 leave
        // 1, which no base64 text can have.
        switch (payload.size() % 4) {
        case 2:
            payload += QStringLiteral("==");
            break;
        case 3:
            payload += u'=';
            break;
        case 1:
            return std::nullopt;
        default:
            break;
        }
        // Strict decoding: by default Qt skips characters that are not base64 and would return
        // altered bytes.
        const auto bytes =
            QByteArray::fromBase64Encoding(payload.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        if (!bytes) {
            return std::nullopt;
        }
        QStringDecoder utf8(QStringDecoder::Utf8);
        const QString text = utf8(*bytes);
        // Meaningful only after the conversion above has run, so the order must stay.
        if (utf8.hasError()) {
            return std::nullopt;
        }
        const Json json = JsonParse::parseOrDiscarded(text.toStdString());
        if (!json.is_object()) {
            return std::nullopt;
        }
        const Json* id = JsonText::eitherKey(json, "UserId", "userId");
        if (!id) {
            return std::nullopt;
        }
        if (id->is_number_integer()) {
            // nlohmann keeps non-negative numbers as unsigned. One beyond the signed range, such
            // as 2^63, turns negative in the cast and is dropped by the check below.
            const qint64 value = id->is_number_unsigned() ? qint64(id->get<quint64>()) : id->get<qint64>();
            return value > 0 ? std::optional<QString>(QString::number(value)) : std::nullopt;
        }
        if (id->is_string()) {
            const QString trimmed = QString::fromStdString(id->get<std::string>()).trimmed();
            if (trimmed.isEmpty() || trimmed == QStringLiteral("0")) {
                return std::nullopt;
            }
            // Digits only, so " 42 " gives "42" while "-5" and "4a" give none. A text like "000"
            // passes here and is dropped by candidateUserIds, which wants a positive number.
            for (const QChar c : trimmed) {
                if (c < u'0' || c > u'9') {
                    return std::nullopt;
                }
            }
            return trimmed;
        }
        return std::nullopt;
    } catch (...) {
        // Not lost: an unreadable token has no user id; the stored user's id is tried instead.
        return std::nullopt;
    }
}

// Without an exception the answer is false. Sharing the renewal policy keeps this in line with
// what the passes treat as worth repeating.
bool TokenRenewal::isTransientException(const std::exception_ptr& error) {
    return error && tokenRenewalPolicy().retries(error);
}
