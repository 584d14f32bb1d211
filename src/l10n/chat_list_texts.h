#pragma once

#include <QString>

// The texts of the chat tab's list, filters, room actions and label sheets in the active language. Texts
// shown in Chinese whatever the language are the constants at the end.
class ChatListTexts {
public:
    // Chinese when the active set is the Chinese one, else English.
    static QString pick(const char16_t* chinese, const char16_t* english);

    // Tabs and the add menu.
    static QString messagesTab() { return pick(u"消息", u"Messages"); }
    static QString contactsTab() { return pick(u"联系人", u"Contacts"); }
    static QString add() { return pick(u"添加", u"Add"); }
    static QString addFriend() { return pick(u"添加好友", u"Add Friend"); }
    static QString createGroup() { return pick(u"新建群组", u"Create Group"); }
    static QString scanJoinGroup() { return pick(u"扫码加群", u"Scan to Join Group"); }

    // Sidebar frame.
    static QString expand() { return pick(u"展开", u"Expand"); }
    static QString collapse() { return pick(u"折叠", u"Collapse"); }

    // Search and filters.
    static QString searchHint() { return pick(u"搜索会话名称或消息...", u"Search chats or messages..."); }
    static QString filterAll() { return pick(u"全部", u"All"); }
    static QString filterUnread() { return pick(u"未读", u"Unread"); }
    static QString filterFavorites() { return pick(u"特别关注", u"Favorites"); }
    static QString filterGroups() { return pick(u"群组", u"Groups"); }

    // Label dialogs.
    static QString deleteLabelTitle() { return pick(u"删除标签", u"Delete label"); }
    static QString deleteLabelBody() {
        return pick(u"删除后，该标签下的会话归类将被清除。确定删除吗？",
                    u"Chats in this label will be unassigned. Delete anyway?");
    }
    static QString renameLabelTitle() { return pick(u"重命名标签", u"Rename label"); }
    static QString cancel() { return pick(u"取消", u"Cancel"); }
    static QString confirm() { return pick(u"确认", u"Confirm"); }

    // Room list.
    static QString loading() { return pick(u"加载中...", u"Loading..."); }
    // In place of an empty list when the rooms could not be loaded; the reason between them.
    static QString loadFailed() { return pick(u"会话加载失败", u"Chats could not be loaded"); }
    static QString tapToRetry() { return pick(u"点击重试", u"Click to retry"); }
    static QString noMatchingChats() { return pick(u"没有匹配的会话", u"No matching chats"); }
    static QString pinnedSection() { return pick(u"置顶会话", u"Pinned"); }
    static QString temporary() { return pick(u"临时", u"Temp"); }
    static QString pinChat() { return pick(u"置顶聊天", u"Pin Chat"); }
    static QString unpinChat() { return pick(u"取消置顶", u"Unpin Chat"); }
    static QString addToLabel() { return pick(u"归类到标签", u"Add to label"); }
    static QString clearChat() { return pick(u"清空聊天", u"Clear chat"); }
    static QString clearChatQuestion() {
        return pick(u"确定要清空此聊天吗？", u"Are you sure you want to clear this chat?");
    }
    static QString chatPinned() { return pick(u"已置顶聊天", u"Chat pinned"); }
    static QString chatUnpinned() { return pick(u"已取消置顶", u"Chat unpinned"); }
    static QString operationFailed() { return pick(u"操作失败: ", u"Operation failed: "); }
    static QString notLoggedIn() { return pick(u"未登录", u"Not logged in"); }

    // Label sheets.
    static QString rename() { return pick(u"重命名", u"Rename"); }
    static QString deleteAction() { return pick(u"删除", u"Delete"); }
    static QString newLabel() { return pick(u"新建标签", u"New label"); }
    static QString manageLabels() { return pick(u"管理标签", u"Manage labels"); }
    static QString noLabels() { return pick(u"暂无可用标签", u"No labels available"); }
    static QString addChats() { return pick(u"添加会话", u"Add chats"); }

    // Chinese in both languages.
    static constexpr QStringView noChats = u"暂无聊天记录";
    static constexpr QStringView noCreateGroupRight = u"暂无创建群组权限";

    // Unread and pending counts: the number up to 99, "99+" from 100 on.
    static QString badgeCount(qint64 count) {
        return count >= 100 ? QStringLiteral("99+") : QString::number(count);
    }
};
