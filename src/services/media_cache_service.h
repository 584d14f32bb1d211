#pragma once

#include "utils/media_cache_scope.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QtGlobal>

struct ChatMessage;

// The per-user media disk cache as the rest of the client holds it: made without arguments and without any
// input or output, bound to no user; the sign-in binds it and the sign-out unbinds it through
// MessageLocalBootstrap. The cache's own work (downloads, the disk) comes later: until then prefetching
// and pruning do nothing.
class MediaCacheService : public QObject {
    Q_OBJECT
public:
    explicit MediaCacheService(QObject* parent = nullptr)
        : QObject(parent) {}

    // 0 while bound to no user.
    qint64 boundUserId() const { return m_boundUserId; }
    void bindUser(qint64 userId);
    void unbindUser();

    // Requests the media files of the messages (and a video's poster) seen from `scope`.
    virtual QCoro::Task<> prefetchMessages(QList<ChatMessage> messages, MediaCacheScope scope);
    // Evicts files that no stored message shows, down to the capacity.
    virtual QCoro::Task<> prune();

Q_SIGNALS:
    void changed();

private:
    qint64 m_boundUserId = 0;
};
