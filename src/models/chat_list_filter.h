#pragma once

#include <QHashFunctions>
#include <QtGlobal>

#include <functional>
#include <optional>

// The chat-list filter chips.
enum class ChatListFilterKind { all, unread, favorites, groups, label };

// The chosen chip; the label id matters only for the label chip.
struct ChatListFilterSelection {
    ChatListFilterKind kind = ChatListFilterKind::all;
    std::optional<qint64> labelId;

    bool operator==(const ChatListFilterSelection& other) const {
        return kind == other.kind && (kind != ChatListFilterKind::label || labelId == other.labelId);
    }
};

// Agrees with equality: the label id counts only for the label chip.
inline size_t qHash(const ChatListFilterSelection& selection, size_t seed = 0) noexcept {
    const bool withLabel = selection.kind == ChatListFilterKind::label;
    return qHashMulti(seed, int(selection.kind), withLabel && selection.labelId.has_value(),
                      withLabel ? selection.labelId.value_or(0) : 0);
}

template <> struct std::hash<ChatListFilterSelection> {
    size_t operator()(const ChatListFilterSelection& selection) const noexcept { return qHash(selection); }
};
