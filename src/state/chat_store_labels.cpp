// Chat labels, the list filter, the search keyword and the display list: the labels part does the work.
#include "state/chat_store.h"

// Passes the store's label, filter and search calls on to m_labels, which holds that state, so
// callers need only the store. The one thing added here is the room list: displayChatRooms hands
// over the current rooms for filtering.
QCoro::Task<> ChatStore::refreshChatLabels() {
    return m_labels->refresh();
}

QList<ChatLabel> ChatStore::customChatLabels() const {
    return m_labels->customLabels();
}

std::optional<qint64> ChatStore::favoritesLabelId() const {
    return m_labels->favoritesLabelId();
}

QSet<qint64> ChatStore::labelIdsForRoom(const ChatRoom& room) const {
    return m_labels->labelIdsForRoom(room);
}

// The room is taken by value and moved on, so the task does not depend on the caller's copy.
QCoro::Task<bool> ChatStore::toggleRoomLabel(ChatRoom room, qint64 labelId, bool add) {
    return m_labels->toggleRoomLabel(std::move(room), labelId, add);
}

QCoro::Task<std::optional<ChatLabel>> ChatStore::createChatLabel(QString name) {
    return m_labels->createLabel(std::move(name));
}

QCoro::Task<std::optional<ChatLabel>> ChatStore::createChatLabelWithRooms(QString name,
                                                                          QList<ChatRoom> rooms) {
    return m_labels->createLabelWithRooms(std::move(name), std::move(rooms));
}

QCoro::Task<bool> ChatStore::renameChatLabel(qint64 labelId, QString name) {
    return m_labels->renameLabel(labelId, std::move(name));
}

QCoro::Task<bool> ChatStore::deleteChatLabel(qint64 labelId) {
    return m_labels->deleteLabel(labelId);
}

QCoro::Task<bool> ChatStore::reorderCustomChatLabels(QList<qint64> labelIds) {
    return m_labels->reorderCustomLabels(std::move(labelIds));
}

void ChatStore::setChatListFilter(ChatListFilterKind kind, std::optional<qint64> labelId) {
    m_labels->setFilter(kind, labelId);
}

// Goes through setChatListFilter, so both ways of setting the filter share one path.
void ChatStore::setChatListFilterSelection(const ChatListFilterSelection& selection) {
    setChatListFilter(selection.kind, selection.labelId);
}

ChatListFilterSelection ChatStore::chatListFilterSelection() const {
    return m_labels->filterSelection();
}

void ChatStore::setChatListSearchKeyword(const QString& keyword) {
    m_labels->setSearchKeyword(keyword);
}

ChatStore::RoomList ChatStore::displayChatRooms() const {
    // The revision travels with the rooms. pushMessage raises it for in-place changes too, so a
    // new message shows as a new revision even before the turn's sort.
    return m_labels->displayRooms(m_chatRooms, m_chatRoomsRevision);
}
