/*
 * Mirrors the store's room names into a list widget, once at construction and again on the store's
 * change signal. A stored revision number decides whether a refill is needed.
 */
#include "routes/chat_room_names_panel.h"

#include "state/chat_store.h"

#include <QListWidget>
#include <QVBoxLayout>

ChatRoomNamesPanel::ChatRoomNamesPanel(ChatStore* store, QWidget* parent)
    : QWidget(parent)
    , m_store(store)
    , m_list(new QListWidget(this)) {
    setObjectName(QStringLiteral("chatRoomNames"));
    m_list->setObjectName(QStringLiteral("chatRoomNamesList"));
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_list);
    if (m_store) {
        connect(m_store, &ChatStore::changed, this, &ChatRoomNamesPanel::rebuild);
    }
    rebuild();
}

QStringList ChatRoomNamesPanel::shownNames() const {
    QStringList names;
    for (int i = 0; i < m_list->count(); ++i) {
        names.append(m_list->item(i)->text());
    }
    return names;
}

void ChatRoomNamesPanel::rebuild() {
    // The QPointer turns null if the store is destroyed, and the list then keeps its last names.
    // An unchanged revision also returns early, sparing a refill.
    if (!m_store || m_store->chatRoomsRevision() == m_revision) {
        return;
    }
    m_revision = m_store->chatRoomsRevision();
    m_list->clear();
    // Items show text as it is: no markup is read from a room name.
    for (const ChatRoom& room : m_store->chatRooms()) {
        // A room with an empty name is listed by its id.
        m_list->addItem(room.name.isEmpty() ? room.id : room.name);
    }
}
