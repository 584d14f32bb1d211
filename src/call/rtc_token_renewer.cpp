/*
 * Keeps the expiry of issued tokens per key and fetches and applies new ones, with retries.
 * renew() registers a run and starts drive(), which awaits the retry loop, clears the registration
 * and completes the result that joined callers share. Each key also has a generation number, which
 * the loop compares after its waits to notice that forget() was called. All of this lives in one
 * static state without a lock, so it must stay on one thread.
 */
#include "call/rtc_token_renewer.h"

#include "call/rtc_engine_service.h"
#include "call/rtc_token_api.h"
#include "utils/async/clock.h"
#include "utils/async/completer.h"
#include "utils/async/with_timeout.h"
#include "utils/error_text.h"
#include "utils/log.h"
#include "utils/retry_policy.h"

#include <QHash>

namespace {

// The id tells a run from a later one under the same key, which can exist once forget() has
// dropped the first.
struct Running {
    quint64 id = 0;
    Completer<bool> result;
};

struct RenewerState {
    QHash<QString, qint64> expireAt;
    QHash<QString, Running> running;
    QHash<QString, quint64> generation;
    quint64 nextRunId = 0;
};

RenewerState& state() {
    static RenewerState s;
    return s;
}

quint64 generationOf(const QString& key) {
    return state().generation.value(key, 0);
}

QCoro::Task<bool> alreadyFresh() {
    co_return true;
}

} // namespace

void RtcTokenRenewer::markIssued(const QString& key, const RtcTokenResult& result) {
    if (result.expireIn > 0) {
        // Seconds become an absolute time in milliseconds: 3600 issued at 1000000 expires at
        // 4600000. A lifetime of 0 or less keeps any earlier record.
        state().expireAt.insert(key, Clock::instance().nowMs() + result.expireIn * 1000);
    }
}

bool RtcTokenRenewer::isStale(const QString& key) {
    const auto found = state().expireAt.constFind(key);
    if (found == state().expireAt.cend()) {
        return false;
    }
    // With 59999 ms left the token is stale, with exactly 60000 it is not.
    return found.value() - Clock::instance().nowMs() < staleWithinMs;
}

QCoro::Task<bool> RtcTokenRenewer::renew(QString key, Apply apply, QString tag) {
    RenewerState& s = state();
    const auto running = s.running.constFind(key);
    if (running != s.running.cend()) {
        return running.value().result.future();
    }
    const Running run{++s.nextRunId, Completer<bool>()};
    // Registered before drive() starts, since a QCoro task runs at once up to its first
    // suspension: callers arriving meanwhile find the run to join, and drive() finds its entry to
    // remove.
    s.running.insert(key, run);
    // Started, not awaited: its completer carries the result to every caller.
    drive(key, run.id, run.result, std::move(apply), std::move(tag));
    return run.result.future();
}

QCoro::Task<> RtcTokenRenewer::drive(QString key, quint64 runId, Completer<bool> result, Apply apply,
                                     QString tag) {
    QCoro::Task<bool> renewing = renewWithRetry(key, std::move(apply), std::move(tag));
    const bool renewed = co_await std::move(renewing);
    const auto running = state().running.constFind(key);
    // If run 1 was forgotten and run 2 started under the same key, run 1 ends here with a
    // different id and must leave run 2's entry alone. Removal comes before completion, so a
    // caller acting on the result can start a new run instead of joining the finished one.
    if (running != state().running.cend() && running.value().id == runId) {
        state().running.remove(key);
    }
    result.complete(renewed);
}

// The five waits add up to 59 s, on top of the time the tries themselves take.
const RetryPolicy& RtcTokenRenewer::renewalPolicy() {
    // Whatever failed may pass on a later try (the service or the engine was only busy); only our own side
    // giving up ends it early, and forget() does through the generation.
    static const RetryPolicy policy(6, {2000, 4000, 8000, 15000, 30000},
                                    {FailureKind::network, FailureKind::timeout, FailureKind::unauthorised,
                                     FailureKind::rejected, FailureKind::malformed});
    return policy;
}

QCoro::Task<bool> RtcTokenRenewer::renewWithRetry(QString key, Apply apply, QString tag) {
    const quint64 generation = generationOf(key);
    const QString prefix = QStringLiteral("[") + tag + QStringLiteral("] ");
    for (int attempt = 1;; ++attempt) {
        if (generationOf(key) != generation) {
            co_return false;
        }
        // C++ forbids co_await inside a catch handler, so the failure is carried out of it and the
        // wait happens below.
        std::exception_ptr failure;
        try {
            QCoro::Task<RtcTokenResult> issuing =
                RtcTokenApi::issueToken(key.isEmpty() ? std::nullopt : std::optional<QString>(key));
            // The limit covers the token request only; applying the token is not timed.
            QCoro::Task<RtcTokenResult> limited =
                withTimeout(std::move(issuing), tryLimitMs, "token request timed out");
            const RtcTokenResult issued = co_await std::move(limited);
            // The key may have been forgotten during the request; the new token must then not
            // reach the engine.
            if (generationOf(key) != generation) {
                co_return false;
            }
            // A failure in here is retried like a failed request, and the next try asks for
            // another token.
            QCoro::Task<> applying = apply(issued.token);
            co_await std::move(applying);
            logLine(prefix + QStringLiteral("token renewed key=%1 attempt=%2").arg(key).arg(attempt));
            co_return true;
        } catch (...) {
            failure = std::current_exception();
        }
        logLine(prefix + QStringLiteral("renew token failed key=%1 attempt=%2: %3")
                             .arg(key)
                             .arg(attempt)
                             .arg(errorText(failure)));
        if (!renewalPolicy().another(attempt, failure)) {
            co_return false;
        }
        QCoro::Task<> waiting = Clock::instance().sleep(renewalPolicy().delayAfter(attempt));
        co_await std::move(waiting);
    }
}

QCoro::Task<bool> RtcTokenRenewer::renewRoom(QString roomId, QString tag) {
    // A separate copy for the lambda, because roomId itself is moved into renew() and the lambda
    // runs on every try.
    const QString room = roomId;
    return renew(
        std::move(roomId),
        [room](QString token) { return RtcEngineService::instance().renewToken(room, std::move(token)); },
        std::move(tag));
}

QCoro::Task<bool> RtcTokenRenewer::renewRoomIfStale(QString roomId, QString tag) {
    if (!isStale(roomId)) {
        return alreadyFresh();
    }
    return renewRoom(std::move(roomId), std::move(tag));
}

void RtcTokenRenewer::forget(const QString& key) {
    RenewerState& s = state();
    s.expireAt.remove(key);
    s.running.remove(key);
    // The count is raised and never erased: a run started at generation 0 sees 1 and stops,
    // whereas a removed entry would read as 0 again and let it go on.
    s.generation.insert(key, generationOf(key) + 1);
}

std::optional<qint64> RtcTokenRenewer::expiryOf(const QString& key) {
    const auto found = state().expireAt.constFind(key);
    if (found == state().expireAt.cend()) {
        return std::nullopt;
    }
    return found.value();
}

bool RtcTokenRenewer::isRunning(const QString& key) {
    return state().running.contains(key);
}

void RtcTokenRenewer::resetForTests() {
    RenewerState& s = state();
    // The keys are copied out first because forget() changes all three tables. A key listed twice
    // just has its generation raised twice.
    const QStringList keys = s.generation.keys() + s.running.keys() + s.expireAt.keys();
    for (const QString& key : keys) {
        forget(key);
    }
}
