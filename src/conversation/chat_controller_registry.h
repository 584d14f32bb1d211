#pragma once

#include "models/chat_room.h"

#include <QHash>
#include <QString>

#include <functional>
#include <memory>

class ChatDetailController;
class RoomTimeline;

// Hands every screen of one room the same RoomTimeline and counts the screens. The last release disposes
// the timeline, or, while an upload of the room still runs, as soon as the uploads end unless a screen took
// the room again meanwhile. A room is its type and id: a direct chat with user 12 and group 12 never share
// state.
class ChatControllerRegistry {
public:
    // Makes the outbox of a new room's timeline.
    using Factory = std::function<std::shared_ptr<ChatDetailController>()>;

    ChatControllerRegistry() = default;
    ~ChatControllerRegistry();
    ChatControllerRegistry(const ChatControllerRegistry&) = delete;
    ChatControllerRegistry& operator=(const ChatControllerRegistry&) = delete;

    static ChatControllerRegistry& instance();

    // The room's timeline, its outbox made with `create` on first use.
    std::shared_ptr<RoomTimeline> acquire(ChatType type, const QString& roomId, const Factory& create = {});
    void release(ChatType type, const QString& roomId);

    // The room's timeline (or its outbox) while the registry holds it, else null.
    std::shared_ptr<RoomTimeline> timelineFor(ChatType type, const QString& roomId) const;
    std::shared_ptr<ChatDetailController> controllerFor(ChatType type, const QString& roomId) const;
    // Screens holding the room; 0 for an unknown room (and while a disposal waits for uploads).
    int refCount(ChatType type, const QString& roomId) const;

private:
    static QString keyOf(ChatType type, const QString& roomId);
    void waitForUploadsThenDispose(const QString& key, const std::shared_ptr<RoomTimeline>& timeline);
    void drop(const QString& key);

    QHash<QString, std::shared_ptr<RoomTimeline>> m_timelines;
    QHash<QString, int> m_refCounts;
};
