/*
 * Finds the hub address, caches it and renews it when connecting fails. ensureUrl() answers from
 * the cache or, with a valid token, fetches; refreshAfterConnectionFailure() forces a new fetch
 * unless the rate limit holds it back. Both go through fetchAndApply(), which fills the cache and
 * ends the retries on success, or starts the retry timer when no address came. The timer runs a
 * forced refresh again, and its outcome reaches the owner through the result callback, which
 * ensureUrl() does not call itself.
 */
#include "signal/im_dispatch_resolver.h"

#include "session/http_util.h"
#include "utils/async/clock.h"
#include "utils/async/spawn_detached.h"
#include "utils/error_text.h"
#include "utils/log.h"

#include <algorithm>
#include <exception>

namespace {

const QString kTag = QStringLiteral("[ImDispatch]");

QString flag(bool value) {
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// Any JSON value as text; a missing key or null gives the empty text.
QString textOf(const nlohmann::ordered_json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        return QString();
    }
    // Strings are taken apart from the rest because dump() would keep their quotes; a numeric
    // nodeId of 7 goes through dump() and becomes "7".
    if (it->is_string()) {
        return QString::fromStdString(it->get<std::string>());
    }
    return QString::fromStdString(it->dump());
}

} // namespace

const ImDispatchRefreshResult ImDispatchRefreshResult::empty{};

ImDispatchResolver::ImDispatchResolver(TokenCheck tokenCheck, Fetch fetch, ResultCallback resultCallback,
                                       QObject* parent)
    : QObject(parent)
    , m_tokenCheck(std::move(tokenCheck))
    , m_fetch(std::move(fetch))
    , m_resultCallback(std::move(resultCallback)) {
    m_retryTimer = Clock::instance().createTimer(this);
    m_retryTimer->setSingleShot(true);
    connect(m_retryTimer, &ClockTimer::timeout, this, [this] {
        // Counted when the timer fires, not when it is scheduled, so scheduling twice for one
        // failure keeps the same delay.
        ++m_retryCount;
        // The pointer is a parameter, not a capture: parameters are kept in the coroutine's frame,
        // while captures would vanish with this local lambda at the first suspension.
        auto refresh = [](QPointer<ImDispatchResolver> self) -> QCoro::Task<> {
            if (self) {
                // Bypasses the rate limit, because the first retries come after 3 to 13 s, inside
                // the 15 s window, and would otherwise just get the cached address back.
                QCoro::Task<ImDispatchRefreshResult> task = self->refreshAfterConnectionFailure(true);
                co_await std::move(task);
            }
        };
        spawnDetached(this, refresh(QPointer<ImDispatchResolver>(this)), kTag);
    });
}

ImDispatchResolver::~ImDispatchResolver() = default;

std::optional<ImDispatchResponse> ImDispatchResolver::readResponse(const ApiResponse<Json>& response) {
    if (!response.success || !response.result || !response.result->is_object()) {
        return std::nullopt;
    }
    // A missing url still makes a response, with empty text; fetchAndApply() turns that one down.
    return ImDispatchResponse{textOf(*response.result, "url"), textOf(*response.result, "nodeId")};
}

QCoro::Task<std::optional<ImDispatchResponse>> ImDispatchResolver::fetchFromApi() {
    return fetchFromApi(
        [](QString requestPath) { return HttpUtil::get(std::move(requestPath), &HttpUtil::keepJson); });
}

QCoro::Task<std::optional<ImDispatchResponse>> ImDispatchResolver::fetchFromApi(ApiGet get) {
    QCoro::Task<ApiResponse<Json>> fetching = get(QString::fromLatin1(path));
    const ApiResponse<Json> response = co_await std::move(fetching);
    co_return readResponse(response);
}

qint64 ImDispatchResolver::backoffMs(int retryCount) {
    // Seconds grow as 3 + 2n: 3 for count 0, 5 for count 1, 21 for count 9, the last that
    // scheduleRetry() lets through. The 30 s cap would start at count 14.
    return std::max<qint64>(3, std::min<qint64>(3 + 2 * qint64(retryCount), 30)) * 1000;
}

bool ImDispatchResolver::isApiRefreshRateLimited() const {
    // Without an earlier forced fetch there is no limit. At 14999 ms the limit holds, at 15000 ms
    // it is over.
    return m_lastForcedFetchMs && Clock::instance().monotonicMs() - *m_lastForcedFetchMs < rateLimitMs;
}

ImDispatchRefreshResult ImDispatchResolver::resultFromCache() const {
    if (!m_cachedUrl) {
        return ImDispatchRefreshResult::empty;
    }
    return ImDispatchRefreshResult{m_cachedUrl->trimmed(), false, false};
}

void ImDispatchResolver::resetRetry() {
    m_retryTimer->stop();
    m_retryCount = 0;
}

void ImDispatchResolver::scheduleRetry() {
    // At most one retry is pending: a new call replaces the waiting one, and at the limit none is
    // left. The count then stays at its maximum until a fetch succeeds or reset() is called.
    m_retryTimer->stop();
    if (m_retryCount >= maxRetries) {
        logDebug(kTag, QStringLiteral("⚠️ imDispatch 重试已达上限（%1 "
                                      "次），停止自动重试。请手动触发或稍后再试")
                           .arg(maxRetries));
        return;
    }
    const qint64 delay = backoffMs(m_retryCount);
    logDebug(kTag, QStringLiteral("⏱️ 调度 imDispatch 第 %1 次重试（%2s 后触发，上限=%3）")
                       .arg(m_retryCount + 1)
                       .arg(delay / 1000)
                       .arg(maxRetries));
    m_retryTimer->start(delay);
}

void ImDispatchResolver::reset() {
    m_retryTimer->stop();
    m_retryCount = 0;
    m_cachedUrl.reset();
    // Forgetting the last fetch time lets the next refresh ask the service at once.
    m_lastForcedFetchMs.reset();
    m_refreshInFlight = false;
}

QCoro::Task<std::optional<QString>> ImDispatchResolver::fetchAndApply(bool forced, QString currentUrl) {
    QPointer<ImDispatchResolver> self(this);
    QCoro::Task<std::optional<ImDispatchResponse>> fetching = m_fetch();
    const std::optional<ImDispatchResponse> response = co_await std::move(fetching);
    // The resolver may be destroyed while the fetch is awaited, so no member may be touched before
    // this check.
    if (!self) {
        co_return std::nullopt;
    }
    if (!response) {
        logDebug(kTag,
                 QStringLiteral("imDispatch skipped(force=%1): success=false 或 result=null，安排下一轮重试")
                     .arg(flag(forced)));
        scheduleRetry();
        co_return std::nullopt;
    }
    const QString url = response->url.trimmed();
    if (url.isEmpty()) {
        logDebug(kTag,
                 QStringLiteral("imDispatch returned empty url(force=%1), 安排下一轮重试").arg(flag(forced)));
        scheduleRetry();
        co_return std::nullopt;
    }
    const QString current = currentUrl.trimmed();
    // An unchanged address is only logged; it is still cached and counts as a success.
    if (forced && !current.isEmpty() && current == url) {
        logDebug(kTag,
                 QStringLiteral("⚠️ imDispatch forced refresh returned the same address: old=%1 new=%2 "
                                "nodeId=%3")
                     .arg(current, url, response->nodeId));
    }
    m_cachedUrl = url;
    resetRetry();
    logDebug(kTag, QStringLiteral("imDispatch SUCCESS(force=%1): url=%2 nodeId=%3")
                       .arg(flag(forced), url, response->nodeId));
    co_return url;
}

QCoro::Task<std::optional<QString>> ImDispatchResolver::ensureUrl() {
    if (m_cachedUrl && !m_cachedUrl->trimmed().isEmpty()) {
        co_return m_cachedUrl->trimmed();
    }
    QPointer<ImDispatchResolver> self(this);
    std::exception_ptr failure;
    try {
        QCoro::Task<bool> checking = m_tokenCheck();
        const bool tokenOk = co_await std::move(checking);
        // A missing token ends here without scheduling a retry.
        if (!tokenOk || !self) {
            co_return std::nullopt;
        }
        QCoro::Task<std::optional<QString>> fetching = fetchAndApply(false, QString());
        co_return co_await std::move(fetching);
    } catch (...) {
        failure = std::current_exception();
    }
    // An exception becomes "no address" plus a timed retry, so the caller does not see the error;
    // an address found later arrives through the result callback.
    if (self) {
        logDebug(kTag, QStringLiteral("imDispatch FAILED (force=false): %1\n%2")
                           .arg(errorText(failure), QStringLiteral("at ensureUrl")));
        scheduleRetry();
    }
    co_return std::nullopt;
}

QCoro::Task<ImDispatchRefreshResult> ImDispatchResolver::refreshAfterConnectionFailure(bool bypassRateLimit) {
    // A call during a running refresh does not start another or invoke the callback. It may get no
    // address, since a forced fetch clears the cache while it waits.
    if (m_refreshInFlight) {
        co_return resultFromCache();
    }
    m_refreshInFlight = true;
    QPointer<ImDispatchResolver> self(this);
    // Copied before the cache is cleared, both to compare with the new address and to put back if
    // none comes.
    const QString current = m_cachedUrl.value_or(QString()).trimmed();
    ImDispatchRefreshResult outcome;
    std::exception_ptr failure;
    try {
        // With 4 s since the last forced fetch, the log reports 4 s passed and 11 s to wait, and
        // the known address is returned marked as reused.
        if (!bypassRateLimit && isApiRefreshRateLimited()) {
            const qint64 since = (Clock::instance().monotonicMs() - *m_lastForcedFetchMs) / 1000;
            logDebug(kTag,
                     QStringLiteral("⚠️ imDispatch API 限流：距上次仅%1s，再等 %2s；跳过 "
                                    "API，使用缓存 URL 重连")
                         .arg(since)
                         .arg(rateLimitMs / 1000 - since));
            outcome = current.isEmpty() ? ImDispatchRefreshResult::empty
                                        : ImDispatchRefreshResult{current, true, false};
        } else {
            m_cachedUrl.reset();
            QCoro::Task<std::optional<QString>> fetching = fetchAndApply(true, current);
            const std::optional<QString> url = co_await std::move(fetching);
            if (!self) {
                co_return ImDispatchRefreshResult::empty;
            }
            // Set even when the service gave no address, so that attempt counts towards the limit
            // too; a fetch that throws skips this line.
            m_lastForcedFetchMs = Clock::instance().monotonicMs();
            if (url) {
                logDebug(kTag, QStringLiteral("🔄 imDispatch 已更新 SignalR 地址: %1").arg(*url));
                outcome = ImDispatchRefreshResult{*url, false, true};
            } else {
                logDebug(kTag,
                         QStringLiteral("❌ 强制刷新 imDispatch 后仍未拿到可用地址，安排下一轮自动重试"));
                // fetchAndApply() has already started the timer; this restarts it with the same
                // delay, as the count has not changed.
                scheduleRetry();
                if (!current.isEmpty()) {
                    m_cachedUrl = current;
                    outcome = ImDispatchRefreshResult{current, false, false};
                } else {
                    outcome = ImDispatchRefreshResult::empty;
                }
            }
        }
    } catch (...) {
        // C++ forbids co_await inside a catch handler, so the exception is carried out of it and
        // the callback can be awaited further down.
        failure = std::current_exception();
    }
    if (!self) {
        co_return ImDispatchRefreshResult::empty;
    }
    if (failure) {
        std::exception_ptr reportFailure;
        try {
            logDebug(kTag, QStringLiteral("❌ 刷新 imDispatch 失败: %1\n%2")
                               .arg(errorText(failure), QStringLiteral("at refreshAfterConnectionFailure")));
            scheduleRetry();
            outcome = resultFromCache();
        } catch (...) {
            reportFailure = std::current_exception();
        }
        // Reached when handling the first failure threw as well. The flag is cleared and the owner
        // is told "no address" before the error goes on to the caller.
        if (reportFailure) {
            m_refreshInFlight = false;
            if (m_resultCallback) {
                QCoro::Task<> reporting = m_resultCallback(ImDispatchRefreshResult::empty);
                co_await std::move(reporting);
            }
            std::rethrow_exception(reportFailure);
        }
    }
    // Cleared before the callback, so a refresh started from there is not turned away as already
    // running, and a callback that throws cannot leave the flag set. After the await only the
    // local outcome is used, so the resolver may be gone by then.
    m_refreshInFlight = false;
    if (m_resultCallback) {
        QCoro::Task<> reporting = m_resultCallback(outcome);
        co_await std::move(reporting);
    }
    co_return outcome;
}
