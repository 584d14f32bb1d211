/*
 * Keeps the user's labels and room memberships as last fetched from the service and works out from
 * them the room list to show. A change goes to the service and is followed by refresh(), which
 * swaps in a whole new snapshot; toggleRoomLabel() alone alters the memberships locally before it
 * asks. New labels or memberships advance m_revision, and displayRooms() compares that number to
 * tell whether its kept result still holds. The object may be destroyed while a request runs, so
 * the coroutines hold a QPointer to it and test that before they touch members again.
 */
#include "state/chat_list_labels.h"

#include "utils/log.h"
#include "utils/shown_text.h"

#include <QPointer>

#include <algorithm>

namespace {

// The store's tag: this part logs as the store it belongs to.
const QString kChatListLabelsTag = QStringLiteral("[ChatStore]");

// The service takes the chat type as a number; whatever is not a group goes out as a direct chat.
int labelChatType(ChatType type) {
    return type == ChatType::group ? ChatLabelRoomKey::groupChatType : ChatLabelRoomKey::directChatType;
}

} // namespace

ChatListLabels::ChatListLabels(Services services, QObject* parent)
    : QObject(parent)
    , m_services(std::move(services)) {}

// A failed fetch is only logged and leaves the present labels, memberships and filter as they are.
// Without a fetch function the call does nothing.
QCoro::Task<> ChatListLabels::refresh() {
    if (!m_services.fetchLabelSnapshot) {
        co_return;
    }
    QPointer<ChatListLabels> self(this);
    // Taken before the wait, so that a reset() during the fetch shows as a different number
    // afterwards.
    const quint64 session = m_session;
    QCoro::Task<ApiResponse<ChatLabelSnapshot>> fetching = m_services.fetchLabelSnapshot();
    const ApiResponse<ChatLabelSnapshot> response = co_await std::move(fetching);
    // The pointer is tested first, since reading m_session needs a living object.
    if (!self || session != m_session) {
        co_return;
    }
    if (response.success && response.result) {
        applySnapshot(*response.result);
    } else {
        logDebug(kChatListLabelsTag, QStringLiteral("refreshChatLabels failed: ") + response.message);
    }
}

// Replaces labels and memberships together and notifies once, so listeners never see new labels
// with old memberships.
void ChatListLabels::applySnapshot(const ChatLabelSnapshot& snapshot) {
    QList<ChatLabel> labels = snapshot.labels;
    // Equal sort orders fall back to the id, which keeps the order the same from one snapshot to
    // the next: (order 2, id 5), (order 1, id 9), (order 2, id 3) come out as ids 9, 3, 5.
    std::stable_sort(labels.begin(), labels.end(), [](const ChatLabel& a, const ChatLabel& b) {
        if (a.sortOrder != b.sortOrder) {
            return a.sortOrder < b.sortOrder;
        }
        return a.id < b.id;
    });
    QHash<ChatLabelRoomKey, QSet<qint64>> memberships;
    for (const ChatLabelItem& item : snapshot.items) {
        // Items with an id below 1 are skipped. The rest gather in one set per room, so a repeated
        // item counts once.
        if (item.labelId >= 1 && item.targetId >= 1) {
            memberships[item.roomKey()].insert(item.labelId);
        }
    }
    m_labels = std::move(labels);
    m_memberships = std::move(memberships);
    // Advanced before the signal, so a listener that calls displayRooms() does not get the list
    // kept for the old labels.
    ++m_revision;
    // A filter on a label that is gone would leave the list empty, so it falls back to all rooms.
    // A label filter without an id matches no label and falls back as well.
    if (m_filterKind == ChatListFilterKind::label) {
        const bool known = std::any_of(m_labels.cbegin(), m_labels.cend(), [this](const ChatLabel& label) {
            return label.id == m_filterLabelId;
        });
        if (!known) {
            m_filterKind = ChatListFilterKind::all;
            m_filterLabelId.reset();
        }
    }
    Q_EMIT changed();
}

QList<ChatLabel> ChatListLabels::customLabels() const {
    QList<ChatLabel> custom;
    for (const ChatLabel& label : m_labels) {
        if (label.kind == ChatLabelKind::custom) {
            custom.push_back(label);
        }
    }
    return custom;
}

std::optional<qint64> ChatListLabels::favoritesLabelId() const {
    for (const ChatLabel& label : m_labels) {
        if (label.kind == ChatLabelKind::favorites) {
            return label.id;
        }
    }
    return std::nullopt;
}

// A room that carries no label gives an empty set.
QSet<qint64> ChatListLabels::labelIdsForRoom(const ChatRoom& room) const {
    return m_memberships.value(room.labelRoomKey());
}

// The local counterpart of applySnapshot(): the labels stay, only the memberships are swapped,
// again with the revision ahead of the signal.
void ChatListLabels::replaceMemberships(QHash<ChatLabelRoomKey, QSet<qint64>> memberships) {
    m_memberships = std::move(memberships);
    ++m_revision;
    Q_EMIT changed();
}

// Returns true when the room ends up as asked. The room is taken by value, because the coroutine
// reads it again after it may have been suspended.
QCoro::Task<bool> ChatListLabels::toggleRoomLabel(ChatRoom room, qint64 labelId, bool add) {
    const qint64 targetId = room.labelTargetId();
    if (labelId <= 0 || targetId <= 0) {
        co_return false;
    }
    const ChatLabelRoomKey key = room.labelRoomKey();
    QSet<qint64> set = m_memberships.value(key);
    // Already in the wanted state: adding a label the room has, or removing one it lacks, sends no
    // request and counts as success.
    if (set.contains(labelId) == add) {
        co_return true;
    }
    // Shown at once; a refusal puts the service's memberships back.
    if (add) {
        set.insert(labelId);
    } else {
        set.remove(labelId);
    }
    QHash<ChatLabelRoomKey, QSet<qint64>> memberships = m_memberships;
    // A room whose last label goes loses its entry, so a toggle leaves no empty set behind.
    if (set.isEmpty()) {
        memberships.remove(key);
    } else {
        memberships.insert(key, set);
    }
    replaceMemberships(std::move(memberships));

    QPointer<ChatListLabels> self(this);
    QCoro::Task<ApiResponse<bool>> toggling =
        m_services.toggleLabelItem(labelId, labelChatType(room.type), targetId, add);
    const ApiResponse<bool> response = co_await std::move(toggling);
    if (!self) {
        co_return false;
    }
    // Both the call and its result must be true; an answer without a result counts as a refusal.
    if (response.success && response.result.value_or(false)) {
        co_return true;
    }
    QCoro::Task<> refreshing = refresh();
    co_await std::move(refreshing);
    // refresh() waited too, so the object is tested once more before toast() uses it.
    if (!self) {
        co_return false;
    }
    toast(response.message);
    co_return false;
}

// Gives the label as the service returned it, or nothing for a blank name or a refusal. A blank
// name sends no request and shows no toast.
QCoro::Task<std::optional<ChatLabel>> ChatListLabels::createLabel(QString name) {
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty()) {
        co_return std::nullopt;
    }
    QPointer<ChatListLabels> self(this);
    QCoro::Task<ApiResponse<ChatLabel>> creating = m_services.createLabel(trimmed);
    const ApiResponse<ChatLabel> response = co_await std::move(creating);
    if (!self) {
        co_return std::nullopt;
    }
    if (response.success && response.result) {
        // Copied into the coroutine's own frame, so it can be returned after refresh() even if
        // this object is gone by then.
        const ChatLabel label = *response.result;
        QCoro::Task<> refreshing = refresh();
        co_await std::move(refreshing);
        co_return label;
    }
    toast(response.message);
    co_return std::nullopt;
}

// The rooms are labelled one after another. A room that cannot be labelled does not stop the
// others, and the caller still gets the label, because it exists by then.
QCoro::Task<std::optional<ChatLabel>> ChatListLabels::createLabelWithRooms(QString name,
                                                                           QList<ChatRoom> rooms) {
    QPointer<ChatListLabels> self(this);
    QCoro::Task<std::optional<ChatLabel>> creating = createLabel(name);
    const std::optional<ChatLabel> label = co_await std::move(creating);
    if (!label || !self) {
        co_return label;
    }
    for (const ChatRoom& room : rooms) {
        QCoro::Task<bool> toggling = toggleRoomLabel(room, label->id, true);
        co_await std::move(toggling);
        if (!self) {
            break;
        }
    }
    co_return label;
}

// Passes no sort order, only the trimmed name. The new name appears here through refresh(), not by
// a local edit.
QCoro::Task<bool> ChatListLabels::renameLabel(qint64 labelId, QString name) {
    const QString trimmed = name.trimmed();
    if (labelId <= 0 || trimmed.isEmpty()) {
        co_return false;
    }
    QPointer<ChatListLabels> self(this);
    QCoro::Task<ApiResponse<bool>> renaming = m_services.updateLabel(labelId, trimmed, std::nullopt);
    const ApiResponse<bool> response = co_await std::move(renaming);
    if (!self) {
        co_return false;
    }
    if (response.success && response.result.value_or(false)) {
        QCoro::Task<> refreshing = refresh();
        co_await std::move(refreshing);
        co_return true;
    }
    toast(response.message);
    co_return false;
}

QCoro::Task<bool> ChatListLabels::deleteLabel(qint64 labelId) {
    if (labelId <= 0) {
        co_return false;
    }
    QPointer<ChatListLabels> self(this);
    QCoro::Task<ApiResponse<bool>> deleting = m_services.deleteLabel(labelId);
    const ApiResponse<bool> response = co_await std::move(deleting);
    if (!self) {
        co_return false;
    }
    if (response.success && response.result.value_or(false)) {
        // Dropped here already and not left to applySnapshot(), which does not run when the fetch
        // after the deletion fails.
        if (m_filterKind == ChatListFilterKind::label && m_filterLabelId == labelId) {
            m_filterKind = ChatListFilterKind::all;
            m_filterLabelId.reset();
        }
        QCoro::Task<> refreshing = refresh();
        co_await std::move(refreshing);
        co_return true;
    }
    toast(response.message);
    co_return false;
}

// The position in the list becomes the sort order, counted from 1: ids 8, 3, 5 get the orders 1,
// 2, 3. Each label is its own request, sent after the one before was accepted.
QCoro::Task<bool> ChatListLabels::reorderCustomLabels(QList<qint64> labelIds) {
    if (labelIds.isEmpty()) {
        co_return true;
    }
    QPointer<ChatListLabels> self(this);
    for (qsizetype i = 0; i < labelIds.size(); ++i) {
        const int sortOrder = int(i) + 1;
        QCoro::Task<ApiResponse<bool>> updating =
            m_services.updateLabel(labelIds[i], std::nullopt, sortOrder);
        const ApiResponse<bool> response = co_await std::move(updating);
        if (!self) {
            co_return false;
        }
        // The first refusal ends the loop. Labels before it already have their new order at the
        // service, so the refetch is needed to show what was really stored.
        if (!response.success || !response.result.value_or(false)) {
            toast(response.message);
            QCoro::Task<> refreshing = refresh();
            co_await std::move(refreshing);
            co_return false;
        }
    }
    QCoro::Task<> refreshing = refresh();
    co_await std::move(refreshing);
    co_return true;
}

void ChatListLabels::setFilter(ChatListFilterKind kind, std::optional<qint64> labelId) {
    // An id is kept only for the label kind, so setFilter(unread, 4) equals setFilter(unread) and
    // does not notify a second time.
    const std::optional<qint64> storedLabel = kind == ChatListFilterKind::label ? labelId : std::nullopt;
    if (kind == m_filterKind && storedLabel == m_filterLabelId) {
        return;
    }
    m_filterKind = kind;
    m_filterLabelId = storedLabel;
    Q_EMIT changed();
}

ChatListFilterSelection ChatListLabels::filterSelection() const {
    return ChatListFilterSelection{m_filterKind, m_filterLabelId};
}

// Compared after trimming, so typing a space after "ann" changes nothing and sends no signal. The
// case is kept here; displayRooms() ignores it.
void ChatListLabels::setSearchKeyword(const QString& keyword) {
    const QString trimmed = keyword.trimmed();
    if (trimmed == m_searchKeyword) {
        return;
    }
    m_searchKeyword = trimmed;
    Q_EMIT changed();
}

ChatListLabels::RoomList ChatListLabels::displayRooms(const RoomList& chatRooms, qint64 roomsRevision) const {
    const QString search = m_searchKeyword.trimmed().toLower();
    // The rooms themselves are not compared, only their revision, so the caller has to pass a new
    // number whenever the list's content differs.
    if (m_displayMemo && m_displayMemo->roomsRevision == roomsRevision &&
        m_displayMemo->labelsRevision == m_revision && m_displayMemo->kind == m_filterKind &&
        m_displayMemo->labelId == m_filterLabelId && m_displayMemo->search == search) {
        return m_displayMemo->rooms;
    }
    std::optional<qint64> wantedLabel;
    // A favorites filter without a favorites label, or a label filter without an id, shows no
    // rooms instead of all of them.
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
            rooms = chatRooms; // shares the list, no copy
        } else {
            for (const ChatRoom& room : chatRooms) {
                switch (m_filterKind) {
                case ChatListFilterKind::all:
                    break;
                case ChatListFilterKind::unread:
                    if (room.unreadCount <= 0) {
                        // Here continue goes on to the next room, while break only leaves the
                        // switch and lets the room reach the search test below.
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
                    const auto set = m_memberships.constFind(room.labelRoomKey());
                    // wantedLabel has a value here: selectNone kept the loop from running without
                    // one.
                    if (set == m_memberships.cend() || !set->contains(*wantedLabel)) {
                        continue;
                    }
                    break;
                }
                }
                // Only what a row can show is searched: the start of a long name or last message.
                const auto startHas = [&search](QStringView text, qsizetype shown) {
                    return text.left(shown).toString().toLower().contains(search);
                };
                // One match is enough, in the name or in the last message; a room without a last
                // message is searched by name only.
                if (!search.isEmpty() && !startHas(room.name, ShownText::nameChars) &&
                    !startHas(room.lastMessage.value_or(QString()), ShownText::lineChars)) {
                    continue;
                }
                rooms.push_back(room);
            }
        }
    }
    // An empty result is kept too. The list shares its data with the one returned, so keeping it
    // copies no rooms.
    m_displayMemo = DisplayMemo{roomsRevision, m_revision, m_filterKind, m_filterLabelId, search, rooms};
    return rooms;
}

void ChatListLabels::reset() {
    // Makes a refresh() that is still waiting drop its answer.
    ++m_session;
    m_filterKind = ChatListFilterKind::all;
    m_filterLabelId.reset();
    m_searchKeyword.clear();
    m_labels.clear();
    m_memberships.clear();
    // Counting restarts, so an old kept list could match the numbers again; the store calls
    // forgetDisplayMemo() when it signs out.
    m_revision = 0;
}

void ChatListLabels::toast(const QString& text) const {
    if (m_services.toast) {
        m_services.toast(text);
    }
}
