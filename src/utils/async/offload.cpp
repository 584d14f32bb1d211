/*
 * Bridges Qt's thread pool and the event loop: worker results are awaited as futures, and deferred
 * completions are posted as queued calls on the application object.
 */
#include "utils/async/offload.h"

#include <QCoreApplication>
#include <QCoro/QCoroFuture>
#include <QMetaObject>
#include <QtConcurrent/QtConcurrentRun>

namespace offload_detail {

QCoro::Task<> onWorker(std::function<void()> work) {
    QFuture<void> running = QtConcurrent::run(std::move(work));
    co_await std::move(running);
}

void completeLater(Completer<void> done) {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [done]() mutable { done.complete(); }, Qt::QueuedConnection);
}

} // namespace offload_detail
