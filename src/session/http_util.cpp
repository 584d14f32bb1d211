/*
 * Runs a REST request from start to ApiResponse as a chain of coroutines. execute guards
 * executeUnguarded, which checks the login, fixes the base address, sends, decodes and maps the
 * reply, and passes calls that need a login through the 401 handling. Token and sign-out state
 * sits behind TokenRenewal and the encrypted session behind CryptoSessionManager; concurrent
 * requests share both, so the code checks again after waiting. The base address has to reach
 * CryptoSessionManager before the send, and a network failure drops address and session together
 * so that the next request starts anew.
 */
#include "session/http_util.h"

#include "configs/server.h"
#include "session/session_revocation.h"
#include "session/storage_provider.h"
#include "session/token_renewal.h"
#include "utils/async/spawn_detached.h"
#include "utils/async/with_timeout.h"
#include "utils/crypto_session_error.h"
#include "utils/crypto_session_manager.h"
#include "utils/json/json_format_error.h"
#include "utils/json/json_page_cut.h"
#include "utils/json/json_parse.h"
#include "utils/json/json_text.h"
#include "utils/log.h"
#include "utils/network_error.h"
#include "utils/platform_helper.h"

#include <atomic>
#include <memory>

namespace {

using Json = nlohmann::ordered_json;

const QString kHttpUtilTag = QStringLiteral("[HttpUtil]");

bool isSuccessStatus(int status) {
    return status >= 200 && status <= 299;
}

// The envelope read with its result moved out rather than copied, so a long list costs no copy on the UI
// thread.
ApiResponse<Json> resultMovedOut(Json reply) {
    // A non-null "result" is taken out and its slot set to null before fromJson reads the
    // envelope, then put into the response afterwards. An absent or null "result" is left for
    // fromJson to deal with.
    std::optional<Json> result;
    if (reply.is_object()) {
        auto it = reply.find("result");
        if (it != reply.end() && !it->is_null()) {
            result = std::move(*it);
            *it = nullptr;
        }
    }
    ApiResponse<Json> r = ApiResponse<Json>::fromJson(reply);
    if (result) {
        r.result = std::move(result);
    }
    return r;
}

} // namespace

// ---------------------------------------------------------------------------------------------------------
// Session state

void HttpUtil::markSessionRevoked(const std::optional<QString>& reason) {
    TokenRenewal::markSessionRevoked(reason);
}

void HttpUtil::resetSessionState() {
    TokenRenewal::resetSessionState();
}

bool HttpUtil::sessionRevoked() {
    return TokenRenewal::flags().sessionRevoked;
}

HttpUtil::SessionFlags HttpUtil::sessionFlags() {
    return TokenRenewal::flags();
}

void HttpUtil::prepareForResumeAfterBackground(std::optional<qint64> durationMs) {
    // Without a known duration nothing is reset. The limit itself counts: 180000 ms resets the
    // session, 179999 ms does not.
    if (durationMs && *durationMs >= resumeResetMs) {
        CryptoSessionManager::instance().reset();
    }
}

void HttpUtil::setOnTokenRefreshed(std::function<void()> callback) {
    TokenRenewal::setOnTokenRefreshed(std::move(callback));
}

void HttpUtil::resetForTests() {
    TokenRenewal::resetForTests();
}

QCoro::Task<TokenEnsureResult> HttpUtil::ensureValidToken() {
    return TokenRenewal::ensureValidToken();
}

QCoro::Task<bool> HttpUtil::waitForNetworkConnectivity(qint64 timeoutMs) {
    return TokenRenewal::waitForNetworkConnectivity(timeoutMs);
}

QList<qint64> HttpUtil::candidateUserIds(const std::optional<QString>& idFromToken, qint64 storedUserId) {
    return TokenRenewal::candidateUserIds(idFromToken, storedUserId);
}

std::optional<QString> HttpUtil::userIdFromStoredJwt(const std::optional<QString>& token) {
    return TokenRenewal::userIdFromStoredJwt(token);
}

bool HttpUtil::isTransientException(const std::exception_ptr& error) {
    return TokenRenewal::isTransientException(error);
}

QString HttpUtil::mappingFailure(const QString& what) {
    // One prefix serves both a reply that could not be decoded or mapped here and a caller's
    // mapper that threw in mapResult.
    return QStringLiteral("回调处理数据失败: ") + what;
}

// ---------------------------------------------------------------------------------------------------------
// The request pipeline

namespace {

std::atomic<int> g_requestsInFlight{0};

// Counts a request for as long as its coroutine lives, however it ends.
struct InFlightRequest {
    InFlightRequest() { ++g_requestsInFlight; }
    ~InFlightRequest() { --g_requestsInFlight; }
    // A copy would lower the count when destroyed without ever having raised it.
    InFlightRequest(const InFlightRequest&) = delete;
    InFlightRequest& operator=(const InFlightRequest&) = delete;
};

} // namespace

int HttpUtil::requestsInFlight() {
    return g_requestsInFlight.load();
}

QCoro::Task<ApiResponse<Json>> HttpUtil::execute(Request request) {
    const InFlightRequest counted;
    // Copied first, because the request is moved into the pipeline and guardFailure still needs
    // the path for its log line.
    const QString path = request.path;
    std::exception_ptr failure;
    try {
        QCoro::Task<ApiResponse<Json>> executing = executeUnguarded(std::move(request));
        // The await has to stay inside the try: this is where an exception held by the pipeline's
        // task is thrown again.
        co_return co_await std::move(executing);
    } catch (...) {
        failure = std::current_exception();
    }
    co_return guardFailure(path, failure);
}

// Rethrows the captured exception so that the handlers can sort it by type into a response.
// Failures that put the address or the session in doubt also call onNetworkError; the others leave
// both as they are. The order of handlers matters: std::logic_error is itself a std::exception, so
// it must stay above the general handler or its reset would be skipped.
ApiResponse<Json> HttpUtil::guardFailure(const QString& path, std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const NetworkError& e) {
        logLine(QStringLiteral("网络错误: ") + QString::fromUtf8(e.what()));
        onNetworkError();
        return ApiResponse<Json>::networkError();
    } catch (const TimeoutError& e) {
        logLine(QStringLiteral("网络超时: ") + QString::fromUtf8(e.what()) + QStringLiteral(", Path: ") +
                path);
        onNetworkError();
        return ApiResponse<Json>::networkError();
    } catch (const ResponseTooLargeError& e) {
        // Logged with its path where it was refused; the service answered, so the session stays.
        return ApiResponse<Json>::error(QString::fromUtf8(e.what()));
    } catch (const RedirectRefusedError& e) {
        // A refused redirect costs only this request: the base address and the encrypted session
        // are kept.
        return ApiResponse<Json>::error(QString::fromUtf8(e.what()));
    } catch (const HostSelectionException& e) {
        logLine(QStringLiteral("异常: ") + e.message());
        onNetworkError();
        return ApiResponse<Json>::networkError();
    } catch (const CryptoSessionError& e) {
        // The encrypted session could not be set up or is gone: the next call starts on a fresh one.
        const QString text = QString::fromUtf8(e.what());
        logLine(QStringLiteral("异常: ") + text);
        onNetworkError();
        return ApiResponse<Json>::error(QStringLiteral("Exception: ") + text);
    } catch (const std::logic_error& e) {
        // This program's state error: the session is in no shape to be reused.
        const QString text = QString::fromUtf8(e.what());
        logLine(QStringLiteral("异常: ") + text);
        onNetworkError();
        return ApiResponse<Json>::error(QStringLiteral("Exception: ") + text);
    } catch (const std::exception& e) {
        // The message has the same form as for a state error, but nothing is reset, so the next
        // request goes on with the same address and session.
        const QString text = QString::fromUtf8(e.what());
        logLine(QStringLiteral("异常: ") + text);
        return ApiResponse<Json>::error(QStringLiteral("Exception: ") + text);
    } catch (...) {
        logLine(QStringLiteral("异常: unknown error"));
        return ApiResponse<Json>::error(QStringLiteral("Exception: unknown error"));
    }
}

QCoro::Task<ApiResponse<Json>> HttpUtil::executeUnguarded(Request request) {
    // The login is settled before the address is resolved, so a call refused here never sends its
    // own request.
    if (request.requireLogin) {
        QCoro::Task<bool> ensuring = ensureLoginSession();
        const bool usable = co_await std::move(ensuring);
        if (!usable) {
            co_return TokenRenewal::unauthorizedAfterRenewFailed();
        }
    }
    QCoro::Task<QString> resolving = Server::getBaseUrl();
    const QString base = co_await std::move(resolving);
    // Set again for every request, since a network error in another call may have reset the
    // address in the meantime.
    CryptoSessionManager::instance().setBaseUrl(base);

    // sendOnce fills this with the header that really went out. with401Retry compares it with the
    // stored token to see whether the token changed while the request was under way.
    std::optional<QString> sentAuthorization;
    QCoro::Task<HttpResponse> sending = sendOnce(request, &sentAuthorization);
    HttpResponse response = co_await std::move(sending);
    // The page limit and the reader are copied, not moved, because with401Retry needs them again
    // for the reply to a resend.
    QCoro::Task<ApiResponse<Json>> handling =
        handleResponse(std::move(response), request.page, request.readOnWorker);
    ApiResponse<Json> mapped = co_await std::move(handling);
    if (!request.requireLogin) {
        // A call made without a login (sign-in, registration, captcha, public documents) returns the
        // service's answer as it is: its 401 says nothing about a session stored earlier, so it renews
        // nothing and signs nobody out.
        co_return mapped;
    }
    if (!mapped.success && TokenRenewal::flags().sessionRevoked) {
        // Signed out while the request was in flight: the sign-out dropped the encrypted session, so a reply
        // sealed under it can no longer be opened. The caller gets the revocation, not an unreadable reply.
        co_return ApiResponse<Json>::unauthorized(TokenRenewal::flags().lastRenewFailureMessage);
    }
    QCoro::Task<ApiResponse<Json>> retrying =
        with401Retry(std::move(mapped), std::move(request), std::move(sentAuthorization));
    co_return co_await std::move(retrying);
}

// Tells whether a request that needs a login may go out. It tries in turn a stored valid token, a
// renewal that is already running, and a renewal of its own.
QCoro::Task<bool> HttpUtil::ensureLoginSession() {
    const TokenRenewal::SessionFlags& s = TokenRenewal::flags();
    if (s.sessionRevoked) {
        co_return false;
    }
    QCoro::Task<bool> checking = StorageProvider::hasValidToken();
    const bool valid = co_await std::move(checking);
    if (valid) {
        co_return true;
    }
    if (TokenRenewal::isRenewing()) {
        QCoro::Task<bool> joining = TokenRenewal::waitIfRenewing();
        const bool renewed = co_await std::move(joining);
        if (renewed) {
            // Even after a joined renewal succeeded the store is asked again; if it holds no valid
            // token, control goes on to a renewal started by this call.
            QCoro::Task<bool> checkingAgain = StorageProvider::hasValidToken();
            const bool validNow = co_await std::move(checkingAgain);
            if (validNow) {
                co_return true;
            }
        }
        // A failed joined renewal ends the call only when the session is revoked. After any other
        // failure this call makes its own attempt below.
        if (!renewed && s.sessionRevoked) {
            co_return false;
        }
    }
    QCoro::Task<TokenEnsureResult> renewing = TokenRenewal::renewByUserId(false);
    const TokenEnsureResult result = co_await std::move(renewing);
    if (!result.ok) {
        co_return false;
    }
    // A renewal that reports success is not enough: the stored token must pass the same check as
    // at the start.
    QCoro::Task<bool> checkingRenewed = StorageProvider::hasValidToken();
    co_return co_await std::move(checkingRenewed);
}

// Makes one send. The headers are built afresh each time, so a resend picks up a renewed token.
// The request is held by reference across the awaits, so it must outlive the task; the callers own
// it in their coroutine and await the task before they return.
QCoro::Task<HttpResponse> HttpUtil::sendOnce(const Request& request,
                                             std::optional<QString>* sentAuthorization) {
    // GET and DELETE requests are built without a body, so they get no Content-Type.
    const bool withContentType = request.method == QStringLiteral("POST");
    QCoro::Task<Headers> preparing = prepareHeaders(request.requireLogin, request.headers, withContentType);
    Headers headers = co_await std::move(preparing);
    *sentAuthorization = headers.contains(QStringLiteral("Authorization"))
                             ? std::optional<QString>(headers.value(QStringLiteral("Authorization")))
                             : std::nullopt;
    // The headers can be moved away because the Authorization value was copied out above. The body
    // stays in the request, where a resend needs it.
    QCoro::Task<HttpResponse> sending = CryptoSessionManager::instance().send(
        request.method, request.path, std::move(headers), request.body, request.atMostOnce,
        request.maxReplyBytes);
    // Only the send is under the time limit; a token refresh in prepareHeaders and the decoding of
    // the reply do not count towards it. The default of 60 seconds arrives here as 60000.
    QCoro::Task<HttpResponse> limited =
        withTimeout(std::move(sending), request.timeoutMs,
                    "request timed out after " + std::to_string(request.timeoutMs) + " ms");
    co_return co_await std::move(limited);
}

QCoro::Task<ApiResponse<Json>> HttpUtil::handleResponse(HttpResponse response, PageLimit page,
                                                        std::function<void(Json&)> readOnWorker) {
    // Read before the response is moved into the decoder, since the log lines and mapDecoded need
    // it afterwards.
    const int status = response.statusCode;
    std::optional<Json> decoded;
    // Written by the worker before its result is handed back.
    auto dropped = std::make_shared<std::size_t>(0);
    // A page is read item by item, so a value nested too deep costs only its item.
    std::shared_ptr<std::size_t> capped = page.maxItems > 0 ? std::make_shared<std::size_t>(0) : nullptr;
    std::function<void(Json&)> onWorker;
    // For a reply that is no page and has no reader, onWorker stays empty.
    if (page.maxItems > 0 || readOnWorker) {
        // The counter is captured as a shared pointer, so it stays valid whether the worker or
        // this coroutine finishes last.
        onWorker = [dropped, maxItems = page.maxItems, read = std::move(readOnWorker)](Json& reply) {
            *dropped = JsonPageCut::cut(reply, maxItems);
            if (read) {
                read(reply);
            }
        };
    }
    try {
        // Large replies are read on a worker; the replies reach their callers in the order they arrived.
        QCoro::Task<std::optional<Json>> decoding =
            CryptoSessionManager::instance().parseResponseInOrder(std::move(response), std::move(onWorker), capped);
        decoded = co_await std::move(decoding);
        // Only a page has this counter; for other replies the pointer is null and there is nothing
        // to report.
        if (capped && *capped > 0) {
            logLine(page.tag + QStringLiteral(" a page nested deeper than %1 levels: %2 values read as null")
                                   .arg(JsonParse::maxDepth)
                                   .arg(qulonglong(*capped)));
        }
        JsonPageCut::logCut(page.tag, page.maxItems, *dropped);
    } catch (const JsonFormatError& e) {
        // Our own text, which quotes nothing of the reply.
        logLine(kHttpUtilTag + QStringLiteral(" unreadable reply (status %1): ").arg(status) + QString::fromUtf8(e.what()));
        co_return ApiResponse<Json>::error(mappingFailure(QString::fromUtf8(e.what())));
    } catch (const std::exception& e) {
        // Not the text: a parser's message can quote the reply.
        logLine(kHttpUtilTag + QStringLiteral(" unreadable reply (status %1)").arg(status));
        co_return ApiResponse<Json>::error(mappingFailure(QString::fromUtf8(e.what())));
    }
    // Mapping comes after the reader has run, so whatever the reader took out of the reply is no
    // longer in the mapped result.
    co_return mapDecoded(status, std::move(decoded));
}

ApiResponse<Json> HttpUtil::mapDecoded(int status, std::optional<Json> decoded) {
    try {
        // With nothing decoded the status alone decides: 204 gives a success with code 204 and no
        // result, 500 gives "Error with status code: 500". An empty 401 keeps its code, so
        // with401Retry still acts on it.
        if (!decoded) {
            ApiResponse<Json> r = ApiResponse<Json>::error(QString());
            r.code = status;
            if (isSuccessStatus(status)) {
                r.message = QStringLiteral("Success with empty response");
                r.success = true;
            } else {
                r.message = QStringLiteral("Error with status code: ") + QString::number(status);
            }
            return r;
        }
        if (isSuccessStatus(status)) {
            // A bare list has no envelope, so one is made around it: [1,2] with status 200 becomes
            // a success with code 200 and the result [1,2].
            if (decoded->is_array()) {
                ApiResponse<Json> r = ApiResponse<Json>::error(QStringLiteral("success"));
                r.code = status;
                r.result = std::move(*decoded);
                r.success = true;
                return r;
            }
            // The HTTP status is not passed on from here; the outcome is what fromJson reads from
            // the envelope.
            return resultMovedOut(std::move(*decoded));
        }
        // Only the message and the extras of the body are used, in either spelling of the key. The
        // extras must be kept, because with401Retry looks in them for the sign that the login was
        // replaced.
        if (status == 401) {
            std::optional<QString> message;
            std::optional<Json> extras;
            if (decoded->is_object()) {
                if (const Json* m = JsonText::eitherKey(*decoded, "message", "Message")) {
                    message = JsonText::of(*m);
                }
                if (const Json* e = JsonText::eitherKey(*decoded, "extras", "Extras")) {
                    extras = ApiResponseCommon::parseExtrasMap(*e);
                }
            }
            return ApiResponse<Json>::unauthorized(message, std::move(extras));
        }
        if (status == 415) {
            ApiResponse<Json> r = ApiResponse<Json>::error(QStringLiteral("Unsupported Media Type"));
            r.code = 415;
            return r;
        }
        if (status == 400) {
            // The service could not read what we sealed: start the next call on a fresh session.
            CryptoSessionManager::instance().reset();
        }
        // Only a body with both keys counts as an envelope, and a 400 comes here too after its
        // reset. Anything else keeps just the status: 502 with {"error":"x"} becomes
        // "server_error" with code 502.
        if (decoded->is_object() && decoded->contains("code") && decoded->contains("success")) {
            return ApiResponse<Json>::fromJson(*decoded);
        }
        ApiResponse<Json> r = ApiResponse<Json>::error(QStringLiteral("server_error"));
        r.code = status;
        return r;
    } catch (const std::exception& e) {
        return ApiResponse<Json>::error(mappingFailure(QString::fromUtf8(e.what())));
    }
}

// Decides what a 401 means for a call with a login. A replaced login leads to a resend if the
// token has changed since, or else to the sign-out; an ordinary 401 leads to a renewal, joined or
// started here, and then a resend.
QCoro::Task<ApiResponse<Json>> HttpUtil::with401Retry(ApiResponse<Json> result, Request request,
                                                      std::optional<QString> sentAuthorization) {
    const TokenRenewal::SessionFlags& s = TokenRenewal::flags();
    // The test is on the code in the response, not on the HTTP status, and any other code goes
    // back untouched.
    if (result.code != 401) {
        co_return result;
    }
    if (s.sessionRevoked) {
        co_return ApiResponse<Json>::unauthorized(s.lastRenewFailureMessage);
    }
    if (ApiResponseCommon::isLoginSessionReplaced(result.extras)) {
        // A running renewal is awaited first so that the token read next is the one it stored. Its
        // outcome is not needed, because the comparison of tokens below decides.
        QCoro::Task<bool> joining = TokenRenewal::waitIfRenewing();
        const bool renewedMeanwhile = co_await std::move(joining);
        Q_UNUSED(renewedMeanwhile);
        QCoro::Task<std::optional<QString>> reading = StorageProvider::getToken();
        const std::optional<QString> token = co_await std::move(reading);
        // Both sides are compared in the form of the whole header value. If no token was sent or
        // none is stored, nothing can be compared and the verdict is taken as being about the
        // current login.
        if (token && !token->isEmpty() && sentAuthorization && !sentAuthorization->isEmpty() &&
            TokenRenewal::bearer(*token) != *sentAuthorization) {
            // Another call renewed the token meanwhile: the verdict was about the old one.
            std::optional<QString> ignored;
            QCoro::Task<HttpResponse> resending = sendOnce(request, &ignored);
            HttpResponse again = co_await std::move(resending);
            QCoro::Task<ApiResponse<Json>> handling =
                handleResponse(std::move(again), request.page, request.readOnWorker);
            // The answer to the resend is returned without another pass through this method, so a
            // further 401 cannot start a loop.
            co_return co_await std::move(handling);
        }
        // The token is unchanged, so the sign-out is started in the background and the caller gets
        // its answer without waiting for it. When a renewal was interrupted by the network, the
        // verdict is not acted on and the ordinary renewal below is tried instead.
        if (!s.renewInterruptedByNetwork) {
            spawnDetached(&SessionRevocation::instance(),
                          TokenRenewal::handleLoginSessionReplaced(result.message), kHttpUtilTag);
            co_return ApiResponse<Json>::unauthorized(result.message, result.extras);
        }
    }
    // Read before the wait, because afterwards the renewal it asks about may be over.
    const bool wasRenewing = TokenRenewal::isRenewing();
    QCoro::Task<bool> joining = TokenRenewal::waitIfRenewing();
    const bool joinedOk = co_await std::move(joining);
    // The renewal is skipped only if one was running and it succeeded. If none was running, the
    // result of the wait says nothing about a new token, so this call renews; it also renews after
    // a joined attempt that failed.
    if (!(wasRenewing && joinedOk)) {
        QCoro::Task<TokenEnsureResult> renewing = TokenRenewal::renewByUserId(false);
        const TokenEnsureResult renewed = co_await std::move(renewing);
        if (!renewed.ok) {
            co_return TokenRenewal::unauthorizedAfterRenewFailed();
        }
    }
    // The one resend; a second 401 goes back as it is.
    std::optional<QString> ignored;
    // sendOnce reads the token from the store again, so this goes out with the renewed one.
    QCoro::Task<HttpResponse> resending = sendOnce(request, &ignored);
    HttpResponse again = co_await std::move(resending);
    QCoro::Task<ApiResponse<Json>> handling =
        handleResponse(std::move(again), request.page, request.readOnWorker);
    co_return co_await std::move(handling);
}

// Both are dropped together: the next request resolves an address again and hands it to the
// session manager before it sends.
void HttpUtil::onNetworkError() {
    Server::resetBaseUrl();
    CryptoSessionManager::instance().reset();
}

// Builds the headers in layers: the standard ones, then the caller's, which replace them, and last
// the login token.
QCoro::Task<HttpUtil::Headers> HttpUtil::prepareHeaders(bool requireLogin, Headers extra,
                                                        bool withContentType) {
    Headers headers;
    const QString platform = PlatformHelper::platformName();
    headers.insert(QStringLiteral("Accept"), QStringLiteral("application/json"));
    headers.insert(QStringLiteral("User-Agent"), QStringLiteral("viduDuv/1.0 (Qt; ") + platform + u')');
    headers.insert(QStringLiteral("X-Client-Platform"), platform);
    if (withContentType) {
        headers.insert(QStringLiteral("Content-Type"), QStringLiteral("application/json; charset=utf-8"));
    }
    // QMap tells "accept" from "Accept", so a plain insert would keep both. Removing each match
    // first leaves one entry, with the caller's spelling and value.
    for (auto it = extra.cbegin(); it != extra.cend(); ++it) {
        // Names compare without case, as HTTP does.
        for (auto existing = headers.begin(); existing != headers.end();) {
            // erase returns the entry after the removed one, so the loop moves on in either branch
            // without using an invalid iterator.
            existing = existing.key().compare(it.key(), Qt::CaseInsensitive) == 0 ? headers.erase(existing)
                                                                                  : std::next(existing);
        }
        headers.insert(it.key(), it.value());
    }
    if (requireLogin) {
        // The refresh has to come before the token is read, or the request would go out with the
        // old token.
        if (TokenRenewal::isTokenExpiringSoon()) {
            // The outcome is not looked at: a token that is still valid goes out even when its early
            // refresh failed; an expired one is no longer handed out by getToken.
            QCoro::Task<TokenEnsureResult> refreshing = TokenRenewal::refreshIfNeeded();
            const TokenEnsureResult ignored = co_await std::move(refreshing);
            Q_UNUSED(ignored);
        }
        QCoro::Task<std::optional<QString>> reading = StorageProvider::getToken();
        const std::optional<QString> token = co_await std::move(reading);
        // With no token the header is left out and the request still goes; sendOnce then reports
        // that no Authorization was sent.
        if (token && !token->isEmpty()) {
            headers.insert(QStringLiteral("Authorization"), TokenRenewal::bearer(*token));
        }
    }
    co_return headers;
}
