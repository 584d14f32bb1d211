#pragma once

#include <QCoro/QCoroTask>
#include <QtGlobal>

#include <memory>

class MediaCacheService;

// Opens and erases the signed-in user's local data at sign-in and sign-out. The local message store comes
// later; until then the process-wide instance opens no store: it binds or unbinds the media cache and logs.
class MessageLocalBootstrap {
public:
    virtual ~MessageLocalBootstrap() = default;

    // For ids of 1 or more: opens the user's store (closing another user's), binds `mediaCache` when given
    // and starts a due retention pass; true when a store was opened.
    virtual QCoro::Task<bool> onUserLogin(qint64 userId, MediaCacheService* mediaCache = nullptr) = 0;
    // For ids above 0: closes the store and deletes the user's database, payload key and, when a cache is
    // given, its media directory, unbinding the cache when bound to that user.
    virtual QCoro::Task<> onUserLogout(qint64 userId, MediaCacheService* mediaCache) = 0;

    static MessageLocalBootstrap& instance();
    // nullptr goes back to the no-store instance.
    static void setInstance(std::shared_ptr<MessageLocalBootstrap> bootstrap);
};

// No store is opened yet: only the media cache binding happens, and the calls are logged.
class NoStoreMessageLocalBootstrap final : public MessageLocalBootstrap {
public:
    QCoro::Task<bool> onUserLogin(qint64 userId, MediaCacheService* mediaCache = nullptr) override;
    QCoro::Task<> onUserLogout(qint64 userId, MediaCacheService* mediaCache) override;
};
