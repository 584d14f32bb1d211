#include "conversation/modules/chat_message_scroll_module.h"

#include "conversation/modules/chat_scroll_controller.h"
#include "models/message_model.h"

#include <QPointer>
#include <QTimer>

ChatMessageScrollModule::ChatMessageScrollModule(ChatScrollController* controller, Hooks hooks)
    : m_controller(controller)
    , m_hooks(std::move(hooks)) {}

void ChatMessageScrollModule::onAfterMessageUpsert(const ChatMessage& message) {
    const bool force = message.isMe && message.id.startsWith(QLatin1String("local_"));
    scrollToBottom(force);
    if (m_hooks.hasPendingAcks && m_hooks.hasPendingAcks()) {
        // The acknowledgement can find its message once the list shows it.
        afterNextFrame([isActive = m_hooks.isActive, flush = m_hooks.flushPendingAcks] {
            if (isActive && isActive() && flush) {
                flush();
            }
        });
    }
}

void ChatMessageScrollModule::scrollToBottom(bool force) {
    QPointer<ChatScrollController> controller(m_controller);
    afterNextFrame([controller, force, isActive = m_hooks.isActive, itemCount = m_hooks.itemCount] {
        // The screen may have closed before the frame.
        if (!controller || (isActive && !isActive()) || !controller->hasPosition()) {
            return;
        }
        if (!force && controller->offset() > nearBottomPx) {
            return;
        }
        const int count = itemCount ? itemCount() : 0;
        if (count <= animationLimit) {
            controller->animateTo(0, animationMs);
        } else {
            controller->jumpTo(0);
        }
    });
}

bool ChatMessageScrollModule::isNearBottomForKeyboardReadIndex() const {
    return m_controller && m_controller->hasPosition() && m_controller->offset() <= keyboardNearBottomPx;
}

void ChatMessageScrollModule::afterNextFrame(std::function<void()> run) const {
    if (m_hooks.afterNextFrame) {
        m_hooks.afterNextFrame(std::move(run));
        return;
    }
    QTimer::singleShot(0, [run = std::move(run)] { run(); });
}
