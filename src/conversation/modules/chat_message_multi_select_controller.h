#pragma once

#include "models/message_model.h"

#include <QList>
#include <QObject>
#include <QString>

#include <optional>
#include <utility>
#include <vector>

// Selection mode of an open conversation: up to `maxSelected` acknowledged messages, later forwarded
// together. Notifies `changed` on every change it makes.
class ChatMessageMultiSelectController final : public QObject {
    Q_OBJECT
public:
    static constexpr int maxSelected = 50;
    // Feedback codes of `toggle`.
    static constexpr QStringView unsupported = u"unsupported";
    static constexpr QStringView max = u"max";

    explicit ChatMessageMultiSelectController(QObject* parent = nullptr);

    bool isSelectionMode() const { return m_selectionMode; }

    // Selection mode on, with this message as the only selection when it can be selected.
    void enter(const ChatMessage& message);
    void exit();
    // A feedback code ("unsupported", "max"), or nothing when the selection changed.
    std::optional<QString> toggle(const ChatMessage& message);

    // Not recalled and acknowledged (a server id).
    static bool canSelect(const ChatMessage& message);
    bool isSelected(const QString& id) const;
    // Oldest first; equal times by id as text.
    QList<ChatMessage> selectedOrdered() const;
    int count() const { return int(m_selected.size()); }

Q_SIGNALS:
    void changed();

private:
    bool m_selectionMode = false;
    // Trimmed id and message, in the order selected.
    std::vector<std::pair<QString, ChatMessage>> m_selected;
};
