/*
 * Turns cache operations into MediaCacheDao calls, computing the content key from provider, remote
 * path and message type where a file is recorded or touched. Most methods hand the DAO's task
 * straight back, so a failure surfaces where the caller awaits it. Only removeEntryAndFile changes
 * the disk, and it asks liesInside first. References are managed apart from entries, by message,
 * room or scope prefix.
 */
#include "local/media_cache_index.h"

#include "local/app_database.h"
#include "local/daos/media_cache_dao.h"
#include "uploads/media_cache_content_key.h"
#include "utils/async/clock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

MediaCacheIndex::MediaCacheIndex(std::shared_ptr<AppDatabase> database)
    : m_database(std::move(database)) {}

MediaCacheDao& MediaCacheIndex::dao() {
    return m_database->mediaCacheDao();
}

QCoro::Task<std::vector<MediaCacheEntry>> MediaCacheIndex::listEntries() {
    return dao().listEntries();
}

QCoro::Task<std::vector<MediaCacheEntry>> MediaCacheIndex::listEntriesForPrune() {
    return dao().listEntriesOrderedByAccess();
}

QCoro::Task<> MediaCacheIndex::upsertReadyFile(qint64 fileSize, QString localPath,
                                               std::optional<QString> providerKey, QString remotePath,
                                               MessageType type) {
    // No provider, an empty one and one of blanks all become the same empty string, and so share a
    // key.
    const QString provider = providerKey.value_or(QString()).trimmed();
    const qint64 now = Clock::instance().nowMs();
    MediaCacheEntry entry;
    entry.contentKey = MediaCacheContentKey::compute(provider, remotePath, type);
    entry.messageType = MediaCacheContentKey::kindToken(type);
    entry.remotePath = remotePath.trimmed();
    entry.providerKey = provider;
    entry.localPath = localPath;
    entry.fileSize = fileSize;
    entry.lastAccessAtMs = now;
    entry.createdAtMs = now;
    return dao().upsertEntry(std::move(entry));
}

QCoro::Task<> MediaCacheIndex::touchAccess(std::optional<QString> providerKey, QString remotePath,
                                           MessageType type) {
    // Must normalise the provider just as upsertReadyFile does; otherwise the key would differ and
    // the recorded entry would not be found.
    const QString provider = providerKey.value_or(QString()).trimmed();
    return dao().touchAccess(MediaCacheContentKey::compute(provider, remotePath, type),
                             Clock::instance().nowMs());
}

QCoro::Task<qint64> MediaCacheIndex::refCount(QString contentKey) {
    return dao().refCount(std::move(contentKey));
}

QCoro::Task<> MediaCacheIndex::deleteEntry(QString contentKey) {
    return dao().deleteEntry(std::move(contentKey));
}

bool MediaCacheIndex::liesInside(const QString& path, const QString& folder) {
    const QString canonicalFolder = QFileInfo(folder).canonicalFilePath();
    const QString canonicalPath = QFileInfo(path).canonicalFilePath();
    // canonicalFilePath is empty for a path that does not exist. Without this check two missing
    // paths would compare as equal.
    if (canonicalFolder.isEmpty() || canonicalPath.isEmpty()) {
        return false;
    }
    // The slash keeps siblings out: /a/cache2/x starts with /a/cache but not with /a/cache/. A
    // folder that already ends in a slash, such as the file system root, gets no second one.
    return canonicalPath == canonicalFolder ||
           canonicalPath.startsWith(canonicalFolder.endsWith(QLatin1Char('/')) ? canonicalFolder
                                                                               : canonicalFolder + u'/');
}

QCoro::Task<bool> MediaCacheIndex::removeEntryAndFile(MediaCacheEntry entry, QString cacheRoot) {
    bool deleted = false;
    const QString path = entry.localPath.trimmed();
    if (!path.isEmpty()) {
        const QFileInfo info(path);
        // Only a plain file below the root: never the root itself, a directory, or a link leading out.
        if (info.isFile() && liesInside(path, cacheRoot) &&
            QFileInfo(path).canonicalFilePath() != QFileInfo(cacheRoot).canonicalFilePath()) {
            // Removes the resolved file, so when the recorded path is a link inside the root, its
            // target goes and the link stays.
            deleted = QFile::remove(info.canonicalFilePath());
        }
    }
    // The entry goes even when no file was deleted, so a path that was refused does not keep its
    // row. The result speaks of the file alone; a failure to delete the row is thrown.
    QCoro::Task<> removing = dao().deleteEntry(entry.contentKey);
    co_await std::move(removing);
    co_return deleted;
}

// A message without media passes on an empty list, which clears the references it had before.
QCoro::Task<> MediaCacheIndex::syncMessageRefs(ChatMessage message, qint64 messageId, QString roomKey) {
    QStringList keys;
    for (const MessageMediaRef& ref : MessageMediaRefs::fromMessage(message)) {
        keys.append(ref.contentKey);
    }
    return dao().replaceMessageRefs(std::move(keys), messageId, std::move(roomKey));
}

QCoro::Task<> MediaCacheIndex::removeMessageRefs(qint64 messageId, QString roomKey) {
    return dao().removeRefsForMessage(messageId, std::move(roomKey));
}

QCoro::Task<> MediaCacheIndex::removeRoomRefs(QString roomKey) {
    return dao().removeRefsForRoom(std::move(roomKey));
}

QCoro::Task<> MediaCacheIndex::removeScopeRefs(MediaCacheScope scope) {
    return dao().removeRefsForScopePrefix(mediaCacheScopeRoomPrefix(scope));
}

QCoro::Task<qint64> MediaCacheIndex::usedBytesForScope(MediaCacheScope scope) {
    return dao().sumUsedBytesForScopePrefix(mediaCacheScopeRoomPrefix(scope));
}
