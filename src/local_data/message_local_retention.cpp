/*
 * Deletes old or unwanted local messages and lets the media cache follow. runAutoIfDue decides
 * whether a pass is due and hands the work to runManual, which purges the store before pruning the
 * cache. runClearAll and purgeUnreferencedMedia are separate entry points for emptying the store
 * and for deleting files without references. Retention length and the time of the last automatic
 * run live in SettingsService, and each operation takes the current store afresh.
 */
#include "local_data/message_local_retention.h"

#include "local/media_cache_index.h"
#include "local/message_local_store.h"
#include "services/media_cache_service.h"
#include "settings/setting_keys.h"
#include "settings/settings_service.h"
#include "utils/async/clock.h"
#include "utils/error_text.h"
#include "utils/log.h"

#include <QPointer>

#include <algorithm>
#include <exception>

int MessageLocalRetention::retentionDays() {
    const qint64 stored =
        SettingsService::instance().getValue<qint64>(SettingKeys::localMessageRetentionDays);
    // Zero and negative stored values both read as off. Larger ones are capped again on reading,
    // so a stored 5000 gives 3650, and the cap keeps the cast to int lossless.
    if (stored < 1) {
        return 0;
    }
    return int(std::min(stored, maxRetentionDays));
}

QCoro::Task<> MessageLocalRetention::setRetentionDays(qint64 days) {
    // For example, -5 is stored as 0, 30 as 30 and 9999 as 3650.
    const qint64 value = days <= 0 ? 0 : std::clamp<qint64>(days, 1, maxRetentionDays);
    // Named: the settings store takes both by reference and may wait for its first load.
    const QString key = SettingKeys::localMessageRetentionDays.name();
    const QVariant stored(value);
    QCoro::Task<> storing = SettingsService::instance().setValue(key, stored);
    co_await std::move(storing);
}

QCoro::Task<MessageLocalRetentionResult> MessageLocalRetention::runAutoIfDue(MediaCacheService* mediaCache) {
    const int days = retentionDays();
    if (!MessageLocalStore::current() || days == 0) {
        co_return MessageLocalRetentionResult::skipped();
    }
    const qint64 lastRun =
        SettingsService::instance().getValue<qint64>(SettingKeys::localMessageLastRetentionMs);
    // Read before the purge, so the mark stored below is the start of the run, not its end.
    const qint64 now = Clock::instance().nowMs();
    // A mark of 0 means no run is recorded, so the pass is due. With a mark 23 hours old it is
    // skipped; at exactly 24 hours it runs.
    if (lastRun > 0 && now - lastRun < dayMs) {
        co_return MessageLocalRetentionResult::skipped();
    }
    QCoro::Task<MessageLocalRetentionResult> purging = runManual(mediaCache, days);
    const MessageLocalRetentionResult result = co_await std::move(purging);
    // Only a run that did its work moves the mark: a failed one is tried again at the next sign-in.
    if (result.ran) {
        const QString key = SettingKeys::localMessageLastRetentionMs.name();
        const QVariant mark(now);
        QCoro::Task<> marking = SettingsService::instance().setValue(key, mark);
        co_await std::move(marking);
    }
    co_return result;
}

// Does not look at the last-run mark or move it, so a direct call neither waits for the daily
// interval nor delays the next automatic pass.
QCoro::Task<MessageLocalRetentionResult> MessageLocalRetention::runManual(MediaCacheService* mediaCache,
                                                                          qint64 days) {
    // The cache may go away while the purge runs; it is then simply not pruned.
    const QPointer<MediaCacheService> cache(mediaCache);
    // The shared pointer keeps this store object alive across the awaits, even if another one
    // becomes current meanwhile.
    const std::shared_ptr<MessageLocalStore> store = MessageLocalStore::current();
    if (!store || days <= 0) {
        co_return MessageLocalRetentionResult::skipped();
    }
    std::exception_ptr failure;
    try {
        // The product must be 64-bit: 30 days are already 2,592,000,000 ms, more than a 32-bit int
        // holds.
        const qint64 cutoff = Clock::instance().nowMs() - days * dayMs;
        QCoro::Task<MessageRetentionStats> purging = store->purgeMessagesBefore(cutoff);
        const MessageRetentionStats stats = co_await std::move(purging);
        if (cache) {
            // Comes after the purge, because deleting messages is what takes references away from
            // cached files. A throw here also ends in a failed result, so runAutoIfDue leaves its
            // mark alone and tries again.
            QCoro::Task<> pruning = cache->prune();
            co_await std::move(pruning);
        }
        MessageLocalRetentionResult result;
        result.ran = true;
        result.deletedMessages = stats.deletedMessages;
        co_return result;
    } catch (...) {
        failure = std::current_exception();
    }
    const QString error = errorText(failure);
    logLine(QStringLiteral("MessageLocalRetention.runManual failed: %1\n").arg(error));
    co_return MessageLocalRetentionResult::failed(error);
}

QCoro::Task<MessageLocalRetentionResult> MessageLocalRetention::runClearAll(MediaCacheService& mediaCache) {
    const QPointer<MediaCacheService> cache(&mediaCache);
    const std::shared_ptr<MessageLocalStore> store = MessageLocalStore::current();
    if (!store) {
        co_return MessageLocalRetentionResult::skipped();
    }
    std::exception_ptr failure;
    try {
        QCoro::Task<qint64> wiping = store->wipeAllLocalChatData();
        const qint64 count = co_await std::move(wiping);
        // The index is empty now: these only drop the item states; the files stay for later downloads.
        if (cache) {
            QCoro::Task<> groups = cache->clearScope(MediaCacheScope::group);
            co_await std::move(groups);
        }
        // Tested a second time, since the cache may be destroyed while the group scope is being
        // cleared.
        if (cache) {
            QCoro::Task<> directs = cache->clearScope(MediaCacheScope::direct);
            co_await std::move(directs);
        }
        MessageLocalRetentionResult result;
        result.ran = true;
        result.deletedMessages = count;
        co_return result;
    } catch (...) {
        failure = std::current_exception();
    }
    const QString error = errorText(failure);
    logLine(QStringLiteral("MessageLocalRetention.runClearAll failed: %1\n").arg(error));
    co_return MessageLocalRetentionResult::failed(error);
}

QCoro::Task<> MessageLocalRetention::purgeUnreferencedMedia(MediaCacheService& mediaCache) {
    QPointer<MediaCacheService> cache(&mediaCache);
    const auto store = MessageLocalStore::current();
    // Remembered now, because the bound user can change during the awaits below; the folder path
    // and the final check both rest on this id.
    const qint64 userId = cache->boundUserId();
    if (!store || userId <= 0) {
        co_return;
    }
    MediaCacheIndex index = store->localMediaCacheIndex();
    const QString root = MediaCacheService::userRootDirFor(userId);
    QCoro::Task<std::vector<MediaCacheEntry>> listing = index.listEntries();
    // The list is a snapshot, but references are counted only when an entry's turn comes, so one
    // that gains a reference before then is kept.
    const std::vector<MediaCacheEntry> entries = co_await std::move(listing);
    int deleted = 0;
    for (const MediaCacheEntry& entry : entries) {
        QCoro::Task<qint64> counting = index.refCount(entry.contentKey);
        const qint64 refs = co_await std::move(counting);
        if (refs < 1) {
            QCoro::Task<bool> removing = index.removeEntryAndFile(entry, root);
            co_await std::move(removing);
            ++deleted;
        }
    }
    logLine(QStringLiteral("MessageLocalRetention.purgeUnreferencedMedia: %1 files deleted").arg(deleted));
    // Pruning is left out when the cache is gone or now serves another user, whose folder this
    // pass did not touch.
    if (cache && cache->boundUserId() == userId) {
        // The prune ends by measuring the folder: the cached total follows the deletions.
        QCoro::Task<> measuring = cache->prune();
        co_await std::move(measuring);
    }
}
