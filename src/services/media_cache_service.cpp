#include "services/media_cache_service.h"

#include "local/database_connect_native.h"
#include "state/settings_service.h"
#include "utils/async/clock.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>

MediaCacheService::MediaCacheService(QObject* parent)
    : QObject(parent) {}

MediaCacheService::~MediaCacheService() = default;

QString MediaCacheService::userRootDirFor(qint64 userId) {
    const QString documents = QFileInfo(chatDatabaseDirectory()).absolutePath();
    return QDir(documents).filePath(QStringLiteral("media_cache/user_%1").arg(userId));
}

QCoro::Task<> MediaCacheService::bindUser(qint64 userId) {
    if (userId <= 0 || userId == m_boundUserId) {
        co_return;
    }
    m_boundUserId = userId;
    Q_EMIT changed();
}

QCoro::Task<> MediaCacheService::ensureInitialized() {
    co_return;
}

QCoro::Task<> MediaCacheService::wipeForUser(qint64 userId) {
    if (userId <= 0) {
        co_return;
    }
    QDir(userRootDirFor(userId)).removeRecursively();
    if (userId == m_boundUserId) {
        resetForSignOut();
    }
}

void MediaCacheService::resetForSignOut() {
    m_boundUserId = 0;
    Q_EMIT changed();
}

void MediaCacheService::dispose() {
    m_disposed = true;
}

QCoro::Task<> MediaCacheService::prefetchMessages(QList<ChatMessage>, MediaCacheScope) {
    co_return;
}

int MediaCacheService::capacityGb() const {
    return std::clamp(SettingsService::instance().getValue<int>(QStringLiteral("mediaCacheCapacityGB"), 5), 1,
                      10);
}

QCoro::Task<> MediaCacheService::setCapacityGb(int gb) {
    co_await SettingsService::instance().setValue(QStringLiteral("mediaCacheCapacityGB"), std::clamp(gb, 1, 10));
}

QCoro::Task<> MediaCacheService::prune() {
    co_return;
}

QCoro::Task<> MediaCacheService::clearScope(MediaCacheScope) {
    co_return;
}

QCoro::Task<qint64> MediaCacheService::getUsedBytes(std::optional<MediaCacheScope>) {
    co_return 0;
}
