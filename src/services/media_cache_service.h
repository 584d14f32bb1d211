#pragma once

#include <QObject>
#include <QtGlobal>

// The per-user media disk cache as the rest of the client holds it: made without arguments and without any
// input or output, bound to no user; the sign-in binds it and the sign-out unbinds it through
// MessageLocalBootstrap. The cache's own work (downloads, the disk) comes later.
class MediaCacheService : public QObject {
    Q_OBJECT
public:
    explicit MediaCacheService(QObject* parent = nullptr)
        : QObject(parent) {}

    // 0 while bound to no user.
    qint64 boundUserId() const { return m_boundUserId; }
    void bindUser(qint64 userId);
    void unbindUser();

Q_SIGNALS:
    void changed();

private:
    qint64 m_boundUserId = 0;
};
