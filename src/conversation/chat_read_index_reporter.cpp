/*
 * Two single-shot timers lead to one coroutine that sends the read index. A scene request starts
 * the report timer directly, a keyboard change starts it through the keyboard timer, and its
 * timeout runs flushReport. That reads the room, items and hub from the hooks at that moment, so
 * the timers carry no data. m_lastSentIndex is the shared state that keeps an index which has not
 * grown from being sent.
 */
#include "conversation/chat_read_index_reporter.h"

#include "local/message_room_key.h"
#include "models/message_model.h"
#include "signal/hub_invoker.h"
#include "signal/signalr_hub_client.h"
#include "utils/async/best_effort.h"
#include "utils/async/clock.h"
#include "utils/async/spawn_detached.h"

#include <QPointer>

#include <algorithm>

namespace {
const QString kTag = QStringLiteral("ChatReadIndex");
}

ChatReadIndexReporter::ChatReadIndexReporter(Hooks hooks, QObject* parent)
    : QObject(parent)
    , m_hooks(std::move(hooks)) {
    m_reportTimer = Clock::instance().createTimer(this);
    m_reportTimer->setSingleShot(true);
    connect(m_reportTimer, &ClockTimer::timeout, this, [this] { spawnDetached(this, flushReport(), kTag); });
    m_keyboardTimer = Clock::instance().createTimer(this);
    m_keyboardTimer->setSingleShot(true);
    connect(m_keyboardTimer, &ClockTimer::timeout, this, [this] {
        if (m_hooks.isActive && m_hooks.isActive()) {
            scheduleReport();
        }
    });
}

ChatReadIndexReporter::~ChatReadIndexReporter() = default;

// Asks the hooks anew on each call, so a room that went away while a timer ran is noticed in
// flushReport. An unset hook, an empty id or an id of 0 or less all count as unbound.
bool ChatReadIndexReporter::isBound() const {
    if (m_disposed || !m_hooks.isActive || !m_hooks.isActive() || !m_hooks.boundRoomId) {
        return false;
    }
    const std::optional<qint64> roomId = m_hooks.boundRoomId();
    return roomId && *roomId > 0;
}

void ChatReadIndexReporter::scheduleReport() {
    if (!isBound()) {
        return;
    }
    m_reportTimer->start(reportDelayMs);
}

void ChatReadIndexReporter::scheduleReportAfterKeyboardChange() {
    // Only activity is tested here; scheduleReport checks the room once the delay is over.
    if (m_disposed || !m_hooks.isActive || !m_hooks.isActive()) {
        return;
    }
    m_keyboardTimer->start(keyboardDelayMs);
}

qint64 ChatReadIndexReporter::computeLastVisibleMessageId(const std::vector<ChatMessage>& items) {
    qint64 largest = 0;
    for (const ChatMessage& message : items) {
        largest = std::max(largest, parseServerMessageId(message.id).value_or(0));
    }
    return largest;
}

void ChatReadIndexReporter::dispose() {
    m_disposed = true;
    m_reportTimer->stop();
    m_keyboardTimer->stop();
}

QCoro::Task<> ChatReadIndexReporter::flushReport() {
    if (!isBound()) {
        co_return;
    }
    const Items items = m_hooks.items ? m_hooks.items() : Items();
    const qint64 index = items ? computeLastVisibleMessageId(*items) : 0;
    if (index <= 0 || index <= m_lastSentIndex) {
        co_return;
    }
    HubInvoker* hub = m_hooks.hub ? m_hooks.hub() : nullptr;
    // Not queued: the next trigger (a scene report after the reconnect at the latest) sends it.
    if (!hub || !hub->isConnected()) {
        co_return;
    }
    // The dereference relies on isBound above, with no suspension in between.
    const qint64 roomId = *m_hooks.boundRoomId();
    const bool isGroup = m_hooks.boundChatType && m_hooks.boundChatType() == ChatType::group;
    QPointer self(this);
    SignalRHubClient client(*hub);
    QCoro::Task<> sending = client.sendReadIndex(roomId, isGroup, index);
    QCoro::Task<bool> guarded = bestEffort(std::move(sending), kTag, QStringLiteral("🚩上报 ReadIndex 失败"));
    const bool sent = co_await std::move(guarded);
    // Sends can overlap: once 120 is stored, a late 110 must not lower it. A failed send stores
    // nothing, so the next trigger tries that index again.
    if (self && sent && index > m_lastSentIndex) {
        m_lastSentIndex = index;
    }
}
