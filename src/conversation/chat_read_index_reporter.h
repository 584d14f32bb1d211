#pragma once

#include "models/chat_room.h"

#include <QCoro/QCoroTask>
#include <QObject>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class ClockTimer;
class HubInvoker;
struct ChatMessage;

// Tells the service how far the user has read in the open room: the largest server id among the loaded
// messages, sent over the hub 500 ms after the last request and only when it grew. A keyboard change asks
// 250 ms later, so its report follows 750 ms after the change at the earliest.
class ChatReadIndexReporter : public QObject {
    Q_OBJECT
public:
    using Items = std::shared_ptr<const std::vector<ChatMessage>>;

    struct Hooks {
        std::function<bool()> isActive;
        std::function<std::optional<qint64>()> boundRoomId;
        std::function<std::optional<ChatType>()> boundChatType;
        // The list's current items, newest first.
        std::function<Items()> items;
        // The hub's owner, or null before the session holds one.
        std::function<HubInvoker*()> hub;
    };

    static constexpr qint64 reportDelayMs = 500;
    static constexpr qint64 keyboardDelayMs = 250;

    explicit ChatReadIndexReporter(Hooks hooks, QObject* parent = nullptr);
    ~ChatReadIndexReporter() override;

    void scheduleReport();
    void scheduleReportAfterKeyboardChange();
    // Optimistic messages never count; 0 when no server id is listed.
    static qint64 computeLastVisibleMessageId(const std::vector<ChatMessage>& items);
    // Another room: the same index may be sent again.
    void reset() { m_lastSentIndex = 0; }
    void dispose();

    qint64 lastSentIndex() const { return m_lastSentIndex; }

private:
    bool isBound() const;
    QCoro::Task<> flushReport();

    Hooks m_hooks;
    ClockTimer* m_reportTimer = nullptr;
    ClockTimer* m_keyboardTimer = nullptr;
    qint64 m_lastSentIndex = 0;
    bool m_disposed = false;
};
