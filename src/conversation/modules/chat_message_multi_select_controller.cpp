#include "conversation/modules/chat_message_multi_select_controller.h"

#include <algorithm>

ChatMessageMultiSelectController::ChatMessageMultiSelectController(QObject* parent)
    : QObject(parent) {}

bool ChatMessageMultiSelectController::canSelect(const ChatMessage& message) {
    if (message.isRecalled.value_or(false)) {
        return false;
    }
    const QString id = message.id.trimmed();
    return !id.isEmpty() && !id.startsWith(u"local_");
}

void ChatMessageMultiSelectController::enter(const ChatMessage& message) {
    m_selectionMode = true;
    m_selected.clear();
    if (canSelect(message)) {
        m_selected.emplace_back(message.id.trimmed(), message);
    }
    Q_EMIT changed();
}

void ChatMessageMultiSelectController::exit() {
    if (!m_selectionMode && m_selected.empty()) {
        return;
    }
    m_selectionMode = false;
    m_selected.clear();
    Q_EMIT changed();
}

std::optional<QString> ChatMessageMultiSelectController::toggle(const ChatMessage& message) {
    if (!m_selectionMode || !canSelect(message)) {
        return unsupported.toString();
    }
    const QString id = message.id.trimmed();
    const auto it = std::find_if(m_selected.begin(), m_selected.end(),
                                 [&id](const auto& entry) { return entry.first == id; });
    if (it != m_selected.end()) {
        m_selected.erase(it);
    } else if (int(m_selected.size()) >= maxSelected) {
        return max.toString();
    } else {
        m_selected.emplace_back(id, message);
    }
    Q_EMIT changed();
    return std::nullopt;
}

bool ChatMessageMultiSelectController::isSelected(const QString& id) const {
    const QString key = id.trimmed();
    return std::any_of(m_selected.begin(), m_selected.end(),
                       [&key](const auto& entry) { return entry.first == key; });
}

QList<ChatMessage> ChatMessageMultiSelectController::selectedOrdered() const {
    QList<ChatMessage> messages;
    messages.reserve(qsizetype(m_selected.size()));
    for (const auto& entry : m_selected) {
        messages.append(entry.second);
    }
    std::stable_sort(messages.begin(), messages.end(), [](const ChatMessage& a, const ChatMessage& b) {
        if (a.timestamp != b.timestamp) {
            return a.timestamp < b.timestamp;
        }
        return a.id < b.id;
    });
    return messages;
}
