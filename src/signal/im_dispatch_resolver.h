#pragma once

#include "utils/api_response.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>

class ClockTimer;

// The answer of "/home/imDispatch". nodeId only serves log lines.
struct ImDispatchResponse {
    QString url;
    QString nodeId;
};

// What one refresh produced: the address, whether it is the cached one reused because of the rate limit,
// and whether a new one was fetched.
struct ImDispatchRefreshResult {
    std::optional<QString> url;
    bool reused = false;
    bool fetched = false;

    static const ImDispatchRefreshResult empty;

    bool operator==(const ImDispatchRefreshResult&) const = default;
};

// Hands out the hub address: asks the service, keeps the answer for the process, and fetches a fresh one
// when the hub keeps failing, with a 15 s rate limit on forced fetches and up to ten timed retries when
// the service gives nothing. Every refresh outcome goes to the owner's result callback, which connects.
class ImDispatchResolver : public QObject {
    Q_OBJECT
public:
    using Json = nlohmann::ordered_json;
    // True when a valid access token exists.
    using TokenCheck = std::function<QCoro::Task<bool>()>;
    using Fetch = std::function<QCoro::Task<std::optional<ImDispatchResponse>>()>;
    using ResultCallback = std::function<QCoro::Task<>(ImDispatchRefreshResult)>;
    // The service's answer to "/home/imDispatch", with its envelope; the request is the REST repository's.
    using ApiFetch = std::function<QCoro::Task<ApiResponse<Json>>()>;

    static constexpr qint64 rateLimitMs = 15'000;
    static constexpr int maxRetries = 10;

    ImDispatchResolver(TokenCheck tokenCheck, Fetch fetch, ResultCallback resultCallback,
                       QObject* parent = nullptr);
    ~ImDispatchResolver() override;

    // The cached address, else one fetched now; none without a token or an answer.
    QCoro::Task<std::optional<QString>> ensureUrl();
    QCoro::Task<ImDispatchRefreshResult> refreshAfterConnectionFailure(bool bypassRateLimit = false);
    void scheduleRetry();
    void reset();

    // How the service is asked; the composition root installs it once per process (this layer sits below
    // the repositories).
    static void setApiFetch(ApiFetch fetch);
    // The service's answer through the installed fetch, read with readResponse; none while none is
    // installed. Never fails on its own: the REST client returns every failure as an unsuccessful answer.
    static QCoro::Task<std::optional<ImDispatchResponse>> fetchFromApi();
    // The same through `fetch`.
    static QCoro::Task<std::optional<ImDispatchResponse>> fetchFromApi(ApiFetch fetch);
    // The address and node id of a successful answer with a result; none otherwise.
    static std::optional<ImDispatchResponse> readResponse(const ApiResponse<Json>& response);

    std::optional<QString> cachedUrl() const { return m_cachedUrl; }
    int retryCount() const { return m_retryCount; }

private:
    QCoro::Task<std::optional<QString>> fetchAndApply(bool forced, QString currentUrl);
    ImDispatchRefreshResult resultFromCache() const;
    bool isApiRefreshRateLimited() const;
    void resetRetry();
    static qint64 backoffMs(int retryCount);

    TokenCheck m_tokenCheck;
    Fetch m_fetch;
    ResultCallback m_resultCallback;
    std::optional<QString> m_cachedUrl;
    std::optional<qint64> m_lastForcedFetchMs;
    bool m_refreshInFlight = false;
    QPointer<ClockTimer> m_retryTimer;
    int m_retryCount = 0;
};
