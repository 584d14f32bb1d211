/*
 * Shares one ChatDetailController per chat type and room id and counts its users. acquire hands
 * out the existing controller or creates one, and is to be paired with a release of the same type
 * and id. The last release disposes the controller at once or, while uploads run, leaves it in the
 * map until a listener on the upload count sees them end. An acquire in the meantime takes the
 * waiting controller back.
 */
#include "screens/chat/chat_controller_registry.h"

#include "screens/chat/chat_detail_controller.h"

ChatControllerRegistry::~ChatControllerRegistry() {
    // The map is emptied before the first dispose, so a call back into the registry during dispose
    // finds no half-disposed controller.
    for (const auto& controller : std::exchange(m_controllers, {})) {
        controller->dispose();
    }
}

ChatControllerRegistry& ChatControllerRegistry::instance() {
    // Never destroyed: disposing controllers after the event loop and the clock are gone helps no one.
    static auto* registry = new ChatControllerRegistry;
    return *registry;
}

QString ChatControllerRegistry::keyOf(ChatType type, const QString& roomId) {
    return chatTypeWireName(type) + u':' + roomId.trimmed();
}

std::shared_ptr<ChatDetailController> ChatControllerRegistry::acquire(ChatType type, const QString& roomId,
                                                                      const Factory& create) {
    const QString key = keyOf(type, roomId);
    if (const auto existing = m_controllers.value(key)) {
        // A controller waiting for its uploads has a count of 0 here; reopening its room brings it
        // to 1, and the upload listener then leaves it alone.
        m_refCounts[key] = std::max(0, m_refCounts.value(key)) + 1;
        existing->resetOrphanUploads();
        return existing;
    }
    auto created = create ? create() : ChatDetailController::create();
    m_controllers.insert(key, created);
    m_refCounts.insert(key, 1);
    return created;
}

void ChatControllerRegistry::release(ChatType type, const QString& roomId) {
    const QString key = keyOf(type, roomId);
    // An unknown key reads as 0, so a surplus release changes nothing.
    const int count = m_refCounts.value(key);
    if (count <= 0) {
        return;
    }
    m_refCounts.insert(key, count - 1);
    if (count - 1 > 0) {
        return;
    }
    const auto controller = m_controllers.value(key);
    if (!controller) {
        return;
    }
    controller->resetOrphanUploads();
    if (controller->activeUploadCount()->value() < 1) {
        drop(key);
        controller->dispose();
        return;
    }
    waitForUploadsThenDispose(key, controller);
}

void ChatControllerRegistry::waitForUploadsThenDispose(
    const QString& key, const std::shared_ptr<ChatDetailController>& controller) {
    // Closing a room twice during one upload would otherwise leave two listeners on the same
    // controller.
    if (const auto& earlier = controller->pendingReleaseListener()) {
        QObject::disconnect(*earlier);
    }
    // Weak, so the callback does not keep alive the controller whose counter it listens to.
    const std::weak_ptr<ChatDetailController> weak = controller;
    auto listener = std::make_shared<QMetaObject::Connection>();
    *listener =
        controller->activeUploadCount()->listen(controller.get(), [this, key, weak, listener](int count) {
            if (count >= 1) {
                return;
            }
            const auto held = weak.lock();
            QObject::disconnect(*listener);
            if (!held) {
                return;
            }
            if (held->pendingReleaseListener() == listener) {
                held->setPendingReleaseListener(nullptr);
            }
            // The room may have been reopened by now (count 1) or its key given to another
            // controller; in both cases nothing is disposed.
            if (m_refCounts.value(key) < 1 && m_controllers.value(key) == held) {
                drop(key);
                held->dispose();
            }
        });
    controller->setPendingReleaseListener(listener);
}

void ChatControllerRegistry::drop(const QString& key) {
    m_controllers.remove(key);
    m_refCounts.remove(key);
}

std::shared_ptr<ChatDetailController> ChatControllerRegistry::controllerFor(ChatType type,
                                                                            const QString& roomId) const {
    return m_controllers.value(keyOf(type, roomId));
}

int ChatControllerRegistry::refCount(ChatType type, const QString& roomId) const {
    return m_refCounts.value(keyOf(type, roomId));
}
