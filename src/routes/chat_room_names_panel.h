#pragma once

#include <QPointer>
#include <QWidget>

class ChatStore;
class QListWidget;

// The chat tab's list pane until the chat list lands: the names of the chat store's rooms in its order,
// rebuilt whenever the store's rooms change.
class ChatRoomNamesPanel : public QWidget {
    Q_OBJECT
public:
    explicit ChatRoomNamesPanel(ChatStore* store, QWidget* parent = nullptr);

    QStringList shownNames() const;

private:
    void rebuild();

    QPointer<ChatStore> m_store;
    QListWidget* m_list;
    qint64 m_revision = -1;
};
