// Chat labels, the list filter, the search keyword and the display list.
#include "state/chat_store.h"

#include "utils/log.h"

#include <QPointer>

#include <algorithm>

namespace {

const QString kTag = QStringLiteral("[ChatStore]");

int labelChatType(ChatType type) {
    return type == ChatType::group ? ChatLabelRoomKey::groupChatType : ChatLabelRoomKey::directChatType;
}

} // namespace

QCoro::Task<> ChatStore::refreshChatLabels() {
    if (!m_services.fetchLabelSnapshot) {
        co_return;
    }
    QPointer<ChatStore> self(this);
    const quint64 session = m_session;
    ApiResponse<ChatLabelSnapshot> response = co_await m_services.fetchLabelSnapshot();
    if (!self || session != m_session) {
        co_return;
    }
    if (response.success && response.result) {
        applyLabelSnapshot(*response.result);
    } else {
        logDebug(kTag, QStringLiteral("refreshChatLabels failed: ") + response.message);
    }
}

void ChatStore::applyLabelSnapshot(const ChatLabelSnapshot& snapshot) {
    QList<ChatLabel> labels = snapshot.labels;
    std::stable_sort(labels.begin(), labels.end(), [](const ChatLabel& a, const ChatLabel& b) {
        if (a.sortOrder != b.sortOrder) {
            return a.sortOrder < b.sortOrder;
        }
        return a.id < b.id;
    });
    QHash<ChatLabelRoomKey, QSet<qint64>> memberships;
    for (const ChatLabelItem& item : snapshot.items) {
        if (item.labelId >= 1 && item.targetId >= 1) {
            memberships[item.roomKey()].insert(item.labelId);
        }
    }
    m_chatLabels = std::move(labels);
    m_labelMemberships = std::move(memberships);
    ++m_chatLabelsRevision;
    if (m_filterKind == ChatListFilterKind::label) {
        const bool known =
            std::any_of(m_chatLabels.cbegin(), m_chatLabels.cend(),
                        [this](const ChatLabel& label) { return label.id == m_filterLabelId; });
        if (!known) {
            m_filterKind = ChatListFilterKind::all;
            m_filterLabelId.reset();
        }
    }
    Q_EMIT changed();
}

QList<ChatLabel> ChatStore::customChatLabels() const {
    QList<ChatLabel> custom;
    for (const ChatLabel& label : m_chatLabels) {
        if (label.kind == ChatLabelKind::custom) {
            custom.push_back(label);
        }
    }
    return custom;
}

std::optional<qint64> ChatStore::favoritesLabelId() const {
    for (const ChatLabel& label : m_chatLabels) {
        if (label.kind == ChatLabelKind::favorites) {
            return label.id;
        }
    }
    return std::nullopt;
}

QSet<qint64> ChatStore::labelIdsForRoom(const ChatRoom& room) const {
    return m_labelMemberships.value(room.labelRoomKey());
}

void ChatStore::replaceMemberships(QHash<ChatLabelRoomKey, QSet<qint64>> memberships) {
    m_labelMemberships = std::move(memberships);
    ++m_chatLabelsRevision;
    Q_EMIT changed();
}

QCoro::Task<bool> ChatStore::toggleRoomLabel(ChatRoom room, qint64 labelId, bool add) {
    const qint64 targetId = room.labelTargetId();
    if (labelId <= 0 || targetId <= 0) {
        co_return false;
    }
    const ChatLabelRoomKey key = room.labelRoomKey();
    QSet<qint64> set = m_labelMemberships.value(key);
    if (set.contains(labelId) == add) {
        co_return true;
    }
    // Shown at once; a refusal puts the service's memberships back.
    if (add) {
        set.insert(labelId);
    } else {
        set.remove(labelId);
    }
    QHash<ChatLabelRoomKey, QSet<qint64>> memberships = m_labelMemberships;
    if (set.isEmpty()) {
        memberships.remove(key);
    } else {
        memberships.insert(key, set);
    }
    replaceMemberships(std::move(memberships));

    QPointer<ChatStore> self(this);
    ApiResponse<bool> response =
        co_await m_services.toggleLabelItem(labelId, labelChatType(room.type), targetId, add);
    if (!self) {
        co_return false;
    }
    if (response.success && response.result.value_or(false)) {
        co_return true;
    }
    co_await refreshChatLabels();
    if (!self) {
        co_return false;
    }
    toast(response.message);
    co_return false;
}

QCoro::Task<std::optional<ChatLabel>> ChatStore::createChatLabel(QString name) {
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty()) {
        co_return std::nullopt;
    }
    QPointer<ChatStore> self(this);
    ApiResponse<ChatLabel> response = co_await m_services.createLabel(trimmed);
    if (!self) {
        co_return std::nullopt;
    }
    if (response.success && response.result) {
        const ChatLabel label = *response.result;
        co_await refreshChatLabels();
        co_return label;
    }
    toast(response.message);
    co_return std::nullopt;
}

QCoro::Task<std::optional<ChatLabel>> ChatStore::createChatLabelWithRooms(QString name,
                                                                          QList<ChatRoom> rooms) {
    QPointer<ChatStore> self(this);
    const std::optional<ChatLabel> label = co_await createChatLabel(name);
    if (!label || !self) {
        co_return label;
    }
    for (const ChatRoom& room : rooms) {
        co_await toggleRoomLabel(room, label->id, true);
        if (!self) {
            break;
        }
    }
    co_return label;
}

QCoro::Task<bool> ChatStore::renameChatLabel(qint64 labelId, QString name) {
    const QString trimmed = name.trimmed();
    if (labelId <= 0 || trimmed.isEmpty()) {
        co_return false;
    }
    QPointer<ChatStore> self(this);
    ApiResponse<bool> response = co_await m_services.updateLabel(labelId, trimmed, std::nullopt);
    if (!self) {
        co_return false;
    }
    if (response.success && response.result.value_or(false)) {
        co_await refreshChatLabels();
        co_return true;
    }
    toast(response.message);
    co_return false;
}

QCoro::Task<bool> ChatStore::deleteChatLabel(qint64 labelId) {
    if (labelId <= 0) {
        co_return false;
    }
    QPointer<ChatStore> self(this);
    ApiResponse<bool> response = co_await m_services.deleteLabel(labelId);
    if (!self) {
        co_return false;
    }
    if (response.success && response.result.value_or(false)) {
        if (m_filterKind == ChatListFilterKind::label && m_filterLabelId == labelId) {
            m_filterKind = ChatListFilterKind::all;
            m_filterLabelId.reset();
        }
        co_await refreshChatLabels();
        co_return true;
    }
    toast(response.message);
    co_return false;
}

QCoro::Task<bool> ChatStore::reorderCustomChatLabels(QList<qint64> labelIds) {
    if (labelIds.isEmpty()) {
        co_return true;
    }
    QPointer<ChatStore> self(this);
    for (qsizetype i = 0; i < labelIds.size(); ++i) {
        const int sortOrder = int(i) + 1;
        ApiResponse<bool> response = co_await m_services.updateLabel(labelIds[i], std::nullopt, sortOrder);
        if (!self) {
            co_return false;
        }
        if (!response.success || !response.result.value_or(false)) {
            toast(response.message);
            co_await refreshChatLabels();
            co_return false;
        }
    }
    co_await refreshChatLabels();
    co_return true;
}

void ChatStore::setChatListFilter(ChatListFilterKind kind, std::optional<qint64> labelId) {
    const std::optional<qint64> storedLabel = kind == ChatListFilterKind::label ? labelId : std::nullopt;
    if (kind == m_filterKind && storedLabel == m_filterLabelId) {
        return;
    }
    m_filterKind = kind;
    m_filterLabelId = storedLabel;
    Q_EMIT changed();
}

void ChatStore::setChatListFilterSelection(const ChatListFilterSelection& selection) {
    setChatListFilter(selection.kind, selection.labelId);
}

ChatListFilterSelection ChatStore::chatListFilterSelection() const {
    return ChatListFilterSelection{m_filterKind, m_filterLabelId};
}

void ChatStore::setChatListSearchKeyword(const QString& keyword) {
    const QString trimmed = keyword.trimmed();
    if (trimmed == m_chatListSearchKeyword) {
        return;
    }
    m_chatListSearchKeyword = trimmed;
    Q_EMIT changed();
}

ChatStore::RoomList ChatStore::displayChatRooms() const {
    const QString search = m_chatListSearchKeyword.trimmed().toLower();
    if (m_displayMemo && m_displayMemo->roomsRevision == m_chatRoomsRevision &&
        m_displayMemo->labelsRevision == m_chatLabelsRevision && m_displayMemo->kind == m_filterKind &&
        m_displayMemo->labelId == m_filterLabelId && m_displayMemo->search == search) {
        return m_displayMemo->rooms;
    }
    std::optional<qint64> wantedLabel;
    bool selectNone = false;
    if (m_filterKind == ChatListFilterKind::favorites) {
        wantedLabel = favoritesLabelId();
        selectNone = !wantedLabel;
    } else if (m_filterKind == ChatListFilterKind::label) {
        wantedLabel = m_filterLabelId;
        selectNone = !wantedLabel;
    }
    RoomList rooms;
    if (!selectNone) {
        if (m_filterKind == ChatListFilterKind::all && search.isEmpty()) {
            rooms = m_chatRooms; // shares the list, no copy
        } else {
            for (const ChatRoom& room : m_chatRooms) {
                switch (m_filterKind) {
                case ChatListFilterKind::all:
                    break;
                case ChatListFilterKind::unread:
                    if (room.unreadCount <= 0) {
                        continue;
                    }
                    break;
                case ChatListFilterKind::groups:
                    if (room.type != ChatType::group) {
                        continue;
                    }
                    break;
                case ChatListFilterKind::favorites:
                case ChatListFilterKind::label: {
                    const auto set = m_labelMemberships.constFind(room.labelRoomKey());
                    if (set == m_labelMemberships.cend() || !set->contains(*wantedLabel)) {
                        continue;
                    }
                    break;
                }
                }
                if (!search.isEmpty() && !room.name.toLower().contains(search) &&
                    !room.lastMessage.value_or(QString()).toLower().contains(search)) {
                    continue;
                }
                rooms.push_back(room);
            }
        }
    }
    m_displayMemo =
        DisplayMemo{m_chatRoomsRevision, m_chatLabelsRevision, m_filterKind, m_filterLabelId, search, rooms};
    return rooms;
}
