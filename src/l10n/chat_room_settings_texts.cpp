/*
 * Supplies the wording of a direct chat's settings page in Chinese or English. Each function
 * passes its two versions to the local pick, which decides by the AppLocalizations object the
 * caller hands in, not by the global current set. Texts fetched with the same object therefore
 * share one language. The functions at the end also append a detail to the chosen prefix.
 */
#include "l10n/chat_room_settings_texts.h"

#include "l10n/app_localizations.h"

namespace ChatRoomSettingsTexts {

namespace {
// Visible only in this source file, so it cannot clash with the pick members of the text classes.
// Any set that is not Chinese gets the English version.
QString pick(const AppLocalizations& l10n, const char16_t* zh, const char16_t* en) {
    return l10n.isChinese() ? QString::fromUtf16(zh) : QString::fromUtf16(en);
}
} // namespace

QString remark(const AppLocalizations& l10n) {
    return pick(l10n, u"备注", u"Remark");
}

QString temporaryChat(const AppLocalizations& l10n) {
    return pick(l10n, u"临时会话（非好友）", u"Temporary chat (not friends)");
}

QString addFriend(const AppLocalizations& l10n) {
    return pick(l10n, u"添加好友", u"Add Friend");
}

QString pinChat(const AppLocalizations& l10n) {
    return pick(l10n, u"置顶聊天", u"Pin Chat");
}

QString searchMessages(const AppLocalizations& l10n) {
    return pick(l10n, u"搜索消息", u"Search Messages");
}

QString searchMessagesSubtitle(const AppLocalizations& l10n) {
    return pick(l10n, u"在此聊天中搜索消息", u"Search for messages in this chat");
}

QString report(const AppLocalizations& l10n) {
    return pick(l10n, u"举报投诉", u"Report");
}

// A prompt for the report field, while emptyReport is the message for a report without content.
QString reportHint(const AppLocalizations& l10n) {
    return pick(l10n, u"请填写投诉内容", u"Describe the issue");
}

QString clearChat(const AppLocalizations& l10n) {
    return pick(l10n, u"清空聊天", u"Clear chat");
}

QString clearChatQuestion(const AppLocalizations& l10n) {
    return pick(l10n, u"确定要清空此聊天吗？", u"Are you sure you want to clear this chat?");
}

QString cancel(const AppLocalizations& l10n) {
    return pick(l10n, u"取消", u"Cancel");
}

QString confirm(const AppLocalizations& l10n) {
    return pick(l10n, u"确认", u"Confirm");
}

QString save(const AppLocalizations& l10n) {
    return pick(l10n, u"保存", u"Save");
}

QString submit(const AppLocalizations& l10n) {
    return pick(l10n, u"提交", u"Submit");
}

QString invalidFriendId(const AppLocalizations& l10n) {
    return pick(l10n, u"好友ID无效", u"Invalid friend ID");
}

QString notLoggedIn(const AppLocalizations& l10n) {
    return pick(l10n, u"未登录", u"Not logged in");
}

QString chatPinned(const AppLocalizations& l10n) {
    return pick(l10n, u"已置顶聊天", u"Chat pinned");
}

QString chatUnpinned(const AppLocalizations& l10n) {
    return pick(l10n, u"已取消置顶", u"Chat unpinned");
}

QString emptyReport(const AppLocalizations& l10n) {
    return pick(l10n, u"请输入投诉内容", u"Please enter report details");
}

QString reportSubmitted(const AppLocalizations& l10n) {
    return pick(l10n, u"投诉已提交", u"Report submitted");
}

// The colon and space belong to the prefix in both languages, so callers pass the bare detail:
// "timeout" gives "Update failed: timeout". The detail is joined on after the language is chosen
// and is not translated.
QString updateFailed(const AppLocalizations& l10n, const QString& detail) {
    return pick(l10n, u"设置失败: ", u"Update failed: ") + detail;
}

QString operationFailed(const AppLocalizations& l10n, const QString& detail) {
    return pick(l10n, u"操作失败: ", u"Operation failed: ") + detail;
}

QString reportFailed(const AppLocalizations& l10n, const QString& detail) {
    return pick(l10n, u"投诉失败: ", u"Report failed: ") + detail;
}

// Follows the same pattern as the other failures, but says that a deletion failed, not a change of
// settings.
QString deleteFailed(const AppLocalizations& l10n, const QString& detail) {
    return pick(l10n, u"删除失败: ", u"Delete failed: ") + detail;
}

} // namespace ChatRoomSettingsTexts
