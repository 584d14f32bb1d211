#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QtGlobal>

#include <optional>

class MediaCacheService;

// What one retention operation did.
struct MessageLocalRetentionResult {
    bool ran = false;
    qint64 deletedMessages = 0;
    std::optional<QString> error;

    static MessageLocalRetentionResult skipped() { return {}; }
    static MessageLocalRetentionResult failed(QString error) { return {false, 0, std::move(error)}; }
};

// Keeps the open message store from growing without end: messages older than the configured number of
// days go, automatically at most once a day (checked at sign-in), or when the user asks. Works on
// MessageLocalStore::current(); none open means nothing to do. Never raises: failures come back as a
// failed result and a log line.
class MessageLocalRetention {
public:
    static constexpr qint64 maxRetentionDays = 3650;
    static constexpr qint64 dayMs = 24LL * 60 * 60 * 1000;

    // The effective number of days, 0 when retention is off.
    static int retentionDays();
    // 0 or below turns retention off; other values are clamped to 1..3650.
    static QCoro::Task<> setRetentionDays(qint64 days);

    // Purges with the configured days when the last successful automatic run is 24 hours old or more.
    static QCoro::Task<MessageLocalRetentionResult> runAutoIfDue(MediaCacheService* mediaCache = nullptr);
    // Deletes the messages older than `days` days, then lets the cache evict what lost its last reference.
    static QCoro::Task<MessageLocalRetentionResult> runManual(MediaCacheService* mediaCache, qint64 days);
    // Empties the store and drops the cache's item states of both scopes; the files stay on disk.
    static QCoro::Task<MessageLocalRetentionResult> runClearAll(MediaCacheService& mediaCache);
    // Deletes every cached file that no stored message refers to, however recently used, then lets the
    // cache measure its folder again. Clearing a chat folder asks for this: dropping the folder's
    // references alone keeps a recent file on disk for a week, and the space in use would not move.
    static QCoro::Task<> purgeUnreferencedMedia(MediaCacheService& mediaCache);
};
