#include "utils/reply_finished.h"

#include "utils/async/completer.h"

#include "utils/net/http_access.h"

QCoro::Task<bool> replyFinished(HttpReply* reply) {
    if (!reply) {
        co_return false;
    }
    if (reply->isFinished()) {
        co_return true;
    }
    Completer<bool> done;
    QObject::connect(
        reply, &HttpReply::finished, reply, [done]() mutable { done.complete(true); },
        Qt::SingleShotConnection);
    // No context object: it must still fire while the reply is being destroyed.
    QObject::connect(reply, &QObject::destroyed, [done]() mutable { done.complete(false); });
    QCoro::Task<bool> wait = done.future();
    const bool finished = co_await std::move(wait);
    co_return finished;
}
