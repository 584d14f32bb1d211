#pragma once

#include <QCoro/QCoroTask>
#include <QtGlobal>

#include <memory>

class MediaCacheService;
class MessageLocalStore;

// What the sign-in and sign-out paths call to open and erase the signed-in user's local data.
class MessageLocalBootstrap {
public:
    // For ids of 1 or more: opens the user's store (closing another user's), binds `mediaCache` when
    // given and starts a due retention pass without waiting for it. Gives the opened store, or none (an
    // id below 1, or the opening failed: the caller goes on without local storage). A cache that fails to
    // start is logged, not raised: a local disk error never ends a sign-in.
    static QCoro::Task<std::shared_ptr<MessageLocalStore>>
    onUserLogin(qint64 userId, MediaCacheService* mediaCache = nullptr);
    // For ids of 1 or more: stops the cache's work, then erases the user's database file, message key and
    // media folder. Each of the three is attempted even when another failed, so no piece is left behind
    // because of a neighbour; the first failure is raised afterwards.
    static QCoro::Task<> onUserLogout(qint64 userId, MediaCacheService* mediaCache = nullptr);
};
