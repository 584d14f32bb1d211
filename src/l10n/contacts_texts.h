/*
 * Gives the contacts, label and message search screens their wording through static methods that
 * need no object. Two-language texts go through pick, which copies the chosen version into a
 * QString on each call. Counts and relative times are put together from a number and fixed words.
 * The language test itself is defined in the source file, so including this header does not pull
 * in AppLocalizations.
 */
#pragma once

#include <QString>

// The texts of the Contacts tab, the person rows, the label screens and a direct chat's message search in
// the active language. Texts shown in Chinese whatever the language are marked.
class ContactsTexts {
public:
    // Chinese when the active set is the Chinese one, else English.
    static QString pick(const char16_t* chinese, const char16_t* english);

    // Person rows.
    static QString online() { return pick(u"在线", u"Online"); }
    static QString offline() { return pick(u"离线", u"Offline"); }

    // Contacts tab.
    static QString searchFriendsHint() { return pick(u"搜索账号或昵称...", u"Search account or nickname..."); }
    static QString newFriends() { return pick(u"新朋友", u"New Friends"); }
    static QString noFriends() { return pick(u"暂无好友", u"No friends"); }
    static QString addFriend() { return pick(u"添加好友", u"Add friend"); }
    // Branches by itself because pick only returns finished text and the number still has to be
    // filled in: 12 gives "12个朋友" or "12 friends".
    static QString friendsCount(int count) {
        return isChinese() ? QStringLiteral("%1个朋友").arg(count)
                                         : QStringLiteral("%1 friends").arg(count);
    }
    // Chinese in both languages.
    static QString newFriendsCount(int count) { return QString::number(count) + QStringLiteral("个新朋友"); }
    static QString noFriendRequests() { return pick(u"暂无新的好友请求", u"No new friend requests"); }
    // A separate wording from notLoggedIn below: this one says "not yet", the other simply states
    // the fact.
    static QString notLoggedInYet() { return pick(u"暂未登陆", u"Not logged in yet"); }
    static QString allow() { return pick(u"允许", u"Allow"); }
    static QString reject() { return pick(u"拒绝", u"Reject"); }
    // The state after allow, as rejected is the state after reject. Reword each pair together.
    static QString accepted() { return pick(u"已允许", u"Accepted"); }
    static QString rejected() { return pick(u"已拒绝", u"Rejected"); }
    static QString actionFailed() { return pick(u"操作失败", u"Action failed"); }
    static QString notLoggedIn() { return pick(u"未登录", u"Not logged in"); }

    // Label screens.
    static QString newLabel() { return pick(u"新标签", u"New label"); }
    static QString labelName() { return pick(u"标签名称", u"Label name"); }
    static QString labelNameHint() { return pick(u"示例：工作、好友", u"Example: Work, Friends"); }
    // Explains that labels also serve as filters in the chat list, so it must change if that
    // behaviour does.
    static QString labelHelp() {
        return pick(u"你创建的所有标签都会成为消息列表顶部的筛选条件。",
                    u"Labels you create appear as filters at the top of your chat list.");
    }
    static QString included() { return pick(u"已包含", u"Included"); }
    static QString addChats() { return pick(u"添加会话", u"Add chats"); }
    static QString enterLabelName() { return pick(u"请输入标签名称", u"Please enter a label name"); }
    static QString labelCreated() { return pick(u"标签已创建", u"Label created"); }
    static QString manageLabels() { return pick(u"管理标签", u"Manage labels"); }
    static QString save() { return pick(u"保存", u"Save"); }
    static QString noCustomLabels() { return pick(u"暂无自定义标签", u"No custom labels yet"); }
    static QString orderSaved() { return pick(u"排序已保存", u"Order saved"); }
    static QString labelRenamed() { return pick(u"标签已重命名", u"Label renamed"); }
    static QString labelDeleted() { return pick(u"标签已删除", u"Label deleted"); }

    // Message search.
    static QString searchMessages() { return pick(u"搜索消息", u"Search Messages"); }
    static QString searchMessagesHint() { return pick(u"搜索消息内容...", u"Search message content..."); }
    static QString enterKeywords() { return pick(u"输入关键词搜索消息", u"Enter keywords to search messages"); }
    static QString noMatchingMessages() { return pick(u"未找到相关消息", u"No matching messages found"); }
    static QString otherParty() { return pick(u"对方", u"Other"); }
    // Relative times, Chinese in both languages.
    static QString justNow() { return QStringLiteral("刚刚"); }
    // These three take a count already converted to their unit and do not carry over: 90 here
    // gives "90分钟前", not an hour and a half. Choosing the unit is up to the caller.
    static QString minutesAgo(qint64 n) { return QString::number(n) + QStringLiteral("分钟前"); }
    static QString hoursAgo(qint64 n) { return QString::number(n) + QStringLiteral("小时前"); }
    static QString daysAgo(qint64 n) { return QString::number(n) + QStringLiteral("天前"); }

private:
    // Shared by pick and friendsCount. It can be declared after its use above because member
    // function bodies are compiled as if they followed the whole class.
    static bool isChinese();
};
