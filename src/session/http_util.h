#pragma once

#include "session/token_renewal.h"
#include "utils/api_response.h"
#include "utils/http_response.h"
#include "utils/token_ensure_result.h"
#include "utils/transport_limits.h"

#include <QCoro/QCoroTask>
#include <QMap>
#include <QString>

#include <nlohmann/json.hpp>

#include <concepts>
#include <exception>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

// The one door to the service's REST API. Static operations over process-wide session state; there is no
// instance. A call resolves the API base, makes sure a usable login session exists when it needs one
// (renewing the token if it must, through TokenRenewal), sends over the encrypted session, maps the answer
// into an ApiResponse, answers a 401 with one renewal and one resend, and turns every failure into a value.
// Nothing here throws to its caller. Runs on the UI event loop only.
//
// Nothing here logs a token, a password, a nonce, a session key, an "Authorization" header or a body.
class HttpUtil {
public:
    using Json = nlohmann::ordered_json;
    using Headers = QMap<QString, QString>;

    static constexpr int defaultTimeoutSeconds = 60;
    // Token renewal.
    static constexpr qint64 expiringSoonMs = TokenRenewal::expiringSoonMs;
    static constexpr qint64 renewCooldownMs = TokenRenewal::renewCooldownMs;
    static constexpr qint64 refreshLimitMs = TokenRenewal::refreshLimitMs;
    static constexpr qint64 authIdLimitMs = TokenRenewal::authIdLimitMs;
    static constexpr qint64 networkWaitMs = TokenRenewal::networkWaitMs;
    static constexpr qint64 lastPassNetworkWaitMs = TokenRenewal::lastPassNetworkWaitMs;
    static constexpr qint64 secondPassPauseMs = TokenRenewal::secondPassPauseMs;
    static constexpr qint64 resumeResetMs = 180000;

    // A request for a page of `maxItems`: a longer list in the reply is cut to its first `maxItems` where
    // the reply is read (JsonPageCut), before anything on the UI thread walks it, and one line under `tag`
    // (the asking repository's) says how many went. 0: the reply is no page.
    struct PageLimit {
        int maxItems = 0;
        QString tag;
    };

    struct PostOptions {
        Headers headers; // replace the standard headers of the same name
        bool requireLogin = true;
        std::optional<int> timeoutSeconds;
        // For a request that must reach the service at most once (the sign-out, anything that moves money
        // or claims something): no second attempt on a new encrypted session and no silent resend when the
        // connection drops.
        bool atMostOnce = false;
        // A longer reply is refused ("response too large"); the sign-in asks for the small limit.
        qint64 maxReplyBytes = TransportLimits::restReplyBytes;
        PageLimit page;
        // Runs on the decoded reply where it is read (a worker for a large one), after the page cut: lets a
        // caller take a long list out of the reply so the UI thread never copies or frees it whole.
        std::function<void(Json&)> readOnWorker;
    };

    // The session state, for the welcome screen's decision and for checks.
    using SessionFlags = TokenRenewal::SessionFlags;

    HttpUtil() = delete;

    // ---- Requests. The mapper turns the JSON of "result" (or a whole list body) into the result type; it
    // is not called when "result" is absent or null, and a failure of it becomes code -1.

    // GET of `path` (relative to the base address, query included).
    template <typename Mapper>
    static QCoro::Task<ApiResponse<std::decay_t<std::invoke_result_t<Mapper&, const Json&>>>>
    get(QString path, Mapper mapper, bool requireLogin = true) {
        Request request{QStringLiteral("GET"), std::move(path),
                        std::nullopt,          {},
                        requireLogin,          qint64(defaultTimeoutSeconds) * 1000};
        QCoro::Task<ApiResponse<Json>> executing = execute(std::move(request));
        const ApiResponse<Json> raw = co_await std::move(executing);
        co_return mapResult(raw, mapper);
    }

    // GET with the options a POST takes.
    template <typename Mapper>
    static QCoro::Task<ApiResponse<std::decay_t<std::invoke_result_t<Mapper&, const Json&>>>>
    get(QString path, Mapper mapper, PostOptions options) {
        Request request{QStringLiteral("GET"),
                        std::move(path),
                        std::nullopt,
                        std::move(options.headers),
                        options.requireLogin,
                        qint64(options.timeoutSeconds.value_or(defaultTimeoutSeconds)) * 1000,
                        options.atMostOnce,
                        options.maxReplyBytes,
                        std::move(options.page),
                        std::move(options.readOnWorker)};
        QCoro::Task<ApiResponse<Json>> executing = execute(std::move(request));
        const ApiResponse<Json> raw = co_await std::move(executing);
        co_return mapResult(raw, mapper);
    }

    // POST of `path` with `body` (any JSON value; the encrypted session seals it).
    template <typename Mapper>
    static QCoro::Task<ApiResponse<std::decay_t<std::invoke_result_t<Mapper&, const Json&>>>>
    post(QString path, Json body, Mapper mapper, PostOptions options = {}) {
        Request request{
            QStringLiteral("POST"),  std::move(path),
            std::move(body),         std::move(options.headers),
            options.requireLogin,    qint64(options.timeoutSeconds.value_or(defaultTimeoutSeconds)) * 1000,
            options.atMostOnce,      options.maxReplyBytes,
            std::move(options.page), std::move(options.readOnWorker)};
        QCoro::Task<ApiResponse<Json>> executing = execute(std::move(request));
        const ApiResponse<Json> raw = co_await std::move(executing);
        co_return mapResult(raw, mapper);
    }

    // DELETE of `path`, always with a login. ("delete" is taken by the language.)
    template <typename Mapper>
    static QCoro::Task<ApiResponse<std::decay_t<std::invoke_result_t<Mapper&, const Json&>>>>
    del(QString path, Mapper mapper) {
        Request request{QStringLiteral("DELETE"),
                        std::move(path),
                        std::nullopt,
                        {},
                        true,
                        qint64(defaultTimeoutSeconds) * 1000};
        QCoro::Task<ApiResponse<Json>> executing = execute(std::move(request));
        const ApiResponse<Json> raw = co_await std::move(executing);
        co_return mapResult(raw, mapper);
    }

    // The mapper that keeps the result as JSON.
    static Json keepJson(const Json& value) { return value; }
    // The message of a result the caller's mapping could not read.
    static QString mappingFailure(const QString& what);

    // ---- Session state

    // Only the sign-out sequence calls this. A non-empty reason becomes the message of later refusals.
    static void markSessionRevoked(const std::optional<QString>& reason = std::nullopt);
    // The sign-in calls this right after it stored the new tokens.
    static void resetSessionState();
    [[nodiscard]] static bool sessionRevoked();
    static SessionFlags sessionFlags();
    // Back from the background: 180 s or more away drops the encrypted session.
    static void prepareForResumeAfterBackground(std::optional<qint64> durationMs);
    // Called after every renewed token is stored; the hub provider sets and clears it.
    static void setOnTokenRefreshed(std::function<void()> callback);

    // ---- Token renewal

    // Never fails: (false, false), (true, false) or (true, true).
    static QCoro::Task<TokenEnsureResult> ensureValidToken();
    // True as soon as the machine reports a connection; false when `timeoutMs` of Clock time pass first.
    [[nodiscard]] static QCoro::Task<bool> waitForNetworkConnectivity(qint64 timeoutMs = networkWaitMs);

    // Tests only: clears the session state and forgets running renewals (their waiters still get results).
    static void resetForTests();
    // Requests started and not yet answered; a test waits for none before the next one's service starts.
    static int requestsInFlight();

private:
    struct Request {
        QString method;
        QString path;
        std::optional<Json> body;
        Headers headers;
        bool requireLogin = true;
        qint64 timeoutMs = 60000;
        bool atMostOnce = false;
        qint64 maxReplyBytes = TransportLimits::restReplyBytes;
        PageLimit page;
        std::function<void(Json&)> readOnWorker;
    };

    template <typename Mapper>
    static ApiResponse<std::decay_t<std::invoke_result_t<Mapper&, const Json&>>>
    mapResult(const ApiResponse<Json>& raw, Mapper& mapper) {
        using T = std::decay_t<std::invoke_result_t<Mapper&, const Json&>>;
        ApiResponse<T> out = ApiResponse<T>::error(raw.message);
        out.code = raw.code;
        out.success = raw.success;
        out.extras = raw.extras;
        out.time = raw.time;
        if (raw.result && !raw.result->is_null()) {
            try {
                out.result.emplace(mapper(*raw.result));
            } catch (const std::exception& e) {
                return ApiResponse<T>::error(mappingFailure(QString::fromUtf8(e.what())));
            } catch (...) {
                return ApiResponse<T>::error(mappingFailure(QStringLiteral("unknown error")));
            }
        }
        return out;
    }

    // The pipeline, with the result kept as JSON.
    static QCoro::Task<ApiResponse<Json>> execute(Request request);
    static QCoro::Task<ApiResponse<Json>> executeUnguarded(Request request);
    static ApiResponse<Json> guardFailure(const QString& path, std::exception_ptr failure);
    [[nodiscard]] static QCoro::Task<bool> ensureLoginSession();
    static QCoro::Task<HttpResponse> sendOnce(const Request& request,
                                              std::optional<QString>* sentAuthorization);
    static QCoro::Task<ApiResponse<Json>> handleResponse(HttpResponse response, PageLimit page,
                                                         std::function<void(Json&)> readOnWorker);
    static ApiResponse<Json> mapDecoded(int status, std::optional<Json> decoded);
    static QCoro::Task<ApiResponse<Json>> with401Retry(ApiResponse<Json> result, Request request,
                                                       std::optional<QString> sentAuthorization);
    static void onNetworkError();
    static QCoro::Task<Headers> prepareHeaders(bool requireLogin, Headers extra, bool withContentType);

public:
    // Exposed for tests of the pure rules.
    static QList<qint64> candidateUserIds(const std::optional<QString>& idFromToken, qint64 storedUserId);
    [[nodiscard]] static std::optional<QString> userIdFromStoredJwt(const std::optional<QString>& token);
    [[nodiscard]] static bool isTransientException(const std::exception_ptr& error);
};
