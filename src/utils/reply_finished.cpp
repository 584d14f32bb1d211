#include "utils/reply_finished.h"

#include "utils/async/completer.h"

#include <QNetworkReply>
#include <QNetworkRequest>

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

std::shared_ptr<bool> limitReplySize(QNetworkReply* reply, qint64 maxBytes) {
    auto tooLarge = std::make_shared<bool>(false);
    const auto refuse = [reply, tooLarge] {
        if (!*tooLarge) {
            *tooLarge = true;
            // Queued: aborting from inside the reply's own signal would resume the waiting coroutine there.
            QMetaObject::invokeMethod(reply, &QNetworkReply::abort, Qt::QueuedConnection);
        }
    };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, maxBytes, refuse] {
        bool known = false;
        const qint64 announced = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
        if (known && announced > maxBytes) {
            refuse();
        }
    });
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, maxBytes, refuse] {
        if (reply->bytesAvailable() > maxBytes) {
            refuse();
        }
    });
    return tooLarge;
}
