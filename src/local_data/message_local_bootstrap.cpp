/*
 * Runs the local-data steps of a sign-in and a sign-out as coroutines. Sign-in awaits the store,
 * then the media cache binding, and launches retention detached so that the caller does not wait
 * for it. Sign-out stops the cache, wipes the store and then the media, collecting failures on the
 * way. The cache is held through a QPointer throughout, because it can be destroyed while a
 * coroutine is suspended.
 */
#include "local_data/message_local_bootstrap.h"

#include "local/message_local_store.h"
#include "local_data/message_local_retention.h"
#include "services/media_cache_service.h"
#include "utils/async/best_effort.h"
#include "utils/async/spawn_detached.h"
#include "utils/error_text.h"
#include "utils/log.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFuture>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include <exception>
#include <stdexcept>

namespace {

const QString kTag = QStringLiteral("[MessageLocalBootstrap]");

// Takes the QPointer by value so that the detached coroutine has its own copy, and drops the
// result, which nobody awaits.
QCoro::Task<> runRetention(QPointer<MediaCacheService> cache) {
    QCoro::Task<MessageLocalRetentionResult> running = MessageLocalRetention::runAutoIfDue(cache.data());
    co_await std::move(running);
}

// Without a cache service the user's folder still goes: nothing else would ever remove it.
QCoro::Task<> removeMediaFolder(qint64 userId) {
    const QString folder = MediaCacheService::userRootDirFor(userId);
    QFuture<QString> removing = QtConcurrent::run([folder]() -> QString {
        // A folder that does not exist counts as removed. The worker thread reports failure as a
        // text, and an empty one means success; the coroutine turns the rest into an exception.
        if (!QFileInfo::exists(folder) || QDir(folder).removeRecursively()) {
            return {};
        }
        return QStringLiteral("could not delete ") + folder;
    });
    const QString error = co_await std::move(removing);
    if (!error.isEmpty()) {
        throw std::runtime_error(error.toStdString());
    }
}

} // namespace

QCoro::Task<std::shared_ptr<MessageLocalStore>>
MessageLocalBootstrap::onUserLogin(qint64 userId, MediaCacheService* mediaCache) {
    if (userId < 1) {
        co_return std::shared_ptr<MessageLocalStore>();
    }
    const QPointer<MediaCacheService> cache(mediaCache);
    // The store is opened before retention is launched, since retention works on
    // MessageLocalStore::current() and skips when there is none.
    QCoro::Task<std::shared_ptr<MessageLocalStore>> opening = MessageLocalStore::openForUser(userId);
    const std::shared_ptr<MessageLocalStore> store = co_await std::move(opening);
    if (cache) {
        // A cache that cannot load its index or prune (a local disk error) must not undo the sign-in:
        // it starts again at its next use.
        QCoro::Task<bool> binding =
            bestEffort(cache->bindUser(userId), kTag, QStringLiteral("binding the media cache failed"));
        co_await std::move(binding);
    }
    // Without a cache the application object owns the detached task, so old messages are still
    // purged.
    QObject* owner = cache ? static_cast<QObject*>(cache.data()) : QCoreApplication::instance();
    spawnDetached(owner, runRetention(cache), kTag);
    co_return store;
}

QCoro::Task<> MessageLocalBootstrap::onUserLogout(qint64 userId, MediaCacheService* mediaCache) {
    if (userId < 1) {
        co_return;
    }
    const QPointer<MediaCacheService> cache(mediaCache);
    std::exception_ptr firstFailure;
    // Logs every failure but keeps only the first for the caller.
    const auto note = [&firstFailure](const QString& step, std::exception_ptr failure) {
        logDebug(kTag, QStringLiteral("%1 failed: %2").arg(step, errorText(failure)));
        if (!firstFailure) {
            firstFailure = failure;
        }
    };

    // Downloads must not write into the folder while it is being deleted.
    if (cache) {
        try {
            cache->resetForSignOut();
        } catch (...) {
            note(QStringLiteral("MediaCacheService.resetForSignOut"), std::current_exception());
        }
    }
    {
        std::exception_ptr failure;
        try {
            QCoro::Task<> wiping = MessageLocalStore::wipeForUser(userId);
            co_await std::move(wiping);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            note(QStringLiteral("MessageLocalStore.wipeForUser"), failure);
        }
    }
    {
        std::exception_ptr failure;
        try {
            // Tested again here because the cache may have gone during the database wipe; the
            // folder is then deleted directly.
            if (cache) {
                QCoro::Task<> wiping = cache->wipeForUser(userId);
                co_await std::move(wiping);
            } else {
                QCoro::Task<> removing = removeMediaFolder(userId);
                co_await std::move(removing);
            }
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            note(QStringLiteral("MediaCacheService.wipeForUser"), failure);
        }
    }
    // Rethrown only after every step has had its turn; throwing earlier would skip the remaining
    // wipes.
    if (firstFailure) {
        std::rethrow_exception(firstFailure);
    }
}
