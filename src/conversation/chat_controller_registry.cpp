/*
 * Shares one RoomTimeline between the screens of a room by counting acquire() and release() calls
 * per key. When the count reaches zero, release() disposes the timeline at once, or keeps it in
 * the map with count 0 until a listener on the active upload count finishes the job. An acquire()
 * in that interval takes the same timeline back. Each acquire() needs one release() with the same
 * type and room id.
 */
#include "conversation/chat_controller_registry.h"

#include "conversation/chat_detail_controller.h"
#include "conversation/room_timeline.h"

ChatControllerRegistry::~ChatControllerRegistry() {
    // The map is emptied before the first dispose(), so a call back into the registry finds no
    // timeline and cannot change the list under the loop.
    for (const auto& timeline : std::exchange(m_timelines, {})) {
        timeline->dispose();
    }
}

ChatControllerRegistry& ChatControllerRegistry::instance() {
    // Never destroyed: disposing timelines after the event loop and the clock are gone helps no one.
    static auto* registry = new ChatControllerRegistry;
    return *registry;
}

QString ChatControllerRegistry::keyOf(ChatType type, const QString& roomId) {
    return chatTypeWireName(type) + u':' + roomId.trimmed();
}

std::shared_ptr<RoomTimeline> ChatControllerRegistry::acquire(ChatType type, const QString& roomId,
                                                              const Factory& create) {
    const QString key = keyOf(type, roomId);
    if (const auto existing = m_timelines.value(key)) {
        // A room waiting for its uploads has count 0 and goes back to 1 here, which makes the
        // pending listener leave it alone.
        m_refCounts[key] = std::max(0, m_refCounts.value(key)) + 1;
        // A failed send the room still lists keeps its error and its resend for the new screen.
        existing->state().resetOrphanUploads(nullptr, existing->items().get());
        return existing;
    }
    auto created = RoomTimeline::create(create ? create() : ChatDetailController::create(), roomId);
    m_timelines.insert(key, created);
    m_refCounts.insert(key, 1);
    return created;
}

void ChatControllerRegistry::release(ChatType type, const QString& roomId) {
    const QString key = keyOf(type, roomId);
    const int count = m_refCounts.value(key);
    // A release without a matching acquire changes nothing, so the count does not go below zero.
    if (count <= 0) {
        return;
    }
    m_refCounts.insert(key, count - 1);
    if (count - 1 > 0) {
        return;
    }
    // This strong reference is needed: drop() removes the registry's own, and dispose() still runs
    // on the object afterwards.
    const auto timeline = m_timelines.value(key);
    if (!timeline) {
        return;
    }
    // No screen shows the room any more: failed sends have nobody left to resend them.
    ChatDetailController& state = timeline->state();
    state.resetOrphanUploads();
    if (state.activeUploadCount()->value() < 1) {
        drop(key);
        timeline->dispose();
        return;
    }
    waitForUploadsThenDispose(key, timeline);
}

void ChatControllerRegistry::waitForUploadsThenDispose(const QString& key,
                                                       const std::shared_ptr<RoomTimeline>& timeline) {
    ChatDetailController& state = timeline->state();
    // A room released, taken again and released once more during one upload still has its first
    // listener, which must not stay beside the new one.
    if (const auto& earlier = state.pendingReleaseListener()) {
        QObject::disconnect(*earlier);
    }
    const std::weak_ptr<RoomTimeline> weak = timeline;
    // The handler disconnects itself, yet its connection exists only after listen() returns; the
    // shared holder is captured first and filled then.
    auto listener = std::make_shared<QMetaObject::Connection>();
    *listener = state.activeUploadCount()->listen(&state, [this, key, weak, listener](int count) {
        if (count >= 1) {
            return;
        }
        const auto held = weak.lock();
        QObject::disconnect(*listener);
        if (!held) {
            return;
        }
        if (held->state().pendingReleaseListener() == listener) {
            held->state().setPendingReleaseListener(nullptr);
        }
        // Upload counts 2, 1, 0 get this far at 0. A screen may have taken the room again by then,
        // so the reference count must be below 1 and the key must still hold this same timeline.
        if (m_refCounts.value(key) < 1 && m_timelines.value(key) == held) {
            drop(key);
            held->dispose();
        }
    });
    state.setPendingReleaseListener(listener);
}

void ChatControllerRegistry::drop(const QString& key) {
    m_timelines.remove(key);
    m_refCounts.remove(key);
}

std::shared_ptr<RoomTimeline> ChatControllerRegistry::timelineFor(ChatType type,
                                                                  const QString& roomId) const {
    // The lookup adds no count, so the last release() can dispose the timeline while the caller
    // still holds the pointer.
    return m_timelines.value(keyOf(type, roomId));
}

std::shared_ptr<ChatDetailController> ChatControllerRegistry::controllerFor(ChatType type,
                                                                            const QString& roomId) const {
    const auto timeline = timelineFor(type, roomId);
    return timeline ? timeline->sharedState() : nullptr;
}

int ChatControllerRegistry::refCount(ChatType type, const QString& roomId) const {
    return m_refCounts.value(keyOf(type, roomId));
}
