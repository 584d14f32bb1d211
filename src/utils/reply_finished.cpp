#include "utils/reply_finished.h"

#include "utils/async/completer.h"

#include <QNetworkReply>

QCoro::Task<bool> replyFinished(QNetworkReply* reply) {
    if (!reply) {
        co_return false;
    }
    if (reply->isFinished()) {
        co_return true;
    }
    Completer<bool> done;
    QObject::connect(
        reply, &QNetworkReply::finished, reply, [done]() mutable { done.complete(true); },
        Qt::SingleShotConnection);
    // No context object: it must still fire while the reply is being destroyed.
    QObject::connect(reply, &QObject::destroyed, [done]() mutable { done.complete(false); });
    QCoro::Task<bool> wait = done.future();
    const bool finished = co_await std::move(wait);
    co_return finished;
}
