#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

class MediaCacheService;
class MessageContextMenu;
class MessageListView;

// The message list's menus: the message menu of a row (its actions run on the row's item as it is when
// chosen) kept next to its bubble while the list moves, and the moderation sheet of a group avatar's long
// press.
class MessageMenuController : public QObject {
    Q_OBJECT
public:
    MessageMenuController(MessageListView* view, MediaCacheService* mediaCache);
    ~MessageMenuController() override;

    // Opens the message menu of that row, unless the row is in multi-select mode or a menu is already open.
    void showActionSheet(const QString& messageId);
    MessageContextMenu* openMenu() const;
    // The avatar's long press: the moderation sheet in a group.
    void handleAvatarLongPress(const QString& messageId);
    // Keeps the open menu at its row's bubble; closes it when the row left the list.
    void reposition();
    void dismiss();

private:
    void runMenuAction(const QString& messageId, int kind);

    MessageListView* m_view;
    MediaCacheService* m_mediaCache;
    QPointer<MessageContextMenu> m_menu;
    QString m_menuMessageId;
};
