/*
 * Builds the messages in the language of the AppLocalizations the caller passes, not of a global
 * set, so texts made from one set agree with each other. Fixed texts go through the local pick,
 * which converts one of two literals. Texts with a number or a name inside them test isChinese
 * themselves and join the parts in the order that language needs.
 */
#include "l10n/message_actions_texts.h"

#include "l10n/app_localizations.h"

namespace MessageActionsTexts {

namespace {
// Both pointers must lead to null-terminated UTF-16, as u literals do, because fromUtf16 gets no
// length and reads up to the terminator.
QString pick(const AppLocalizations& l10n, const char16_t* zh, const char16_t* en) {
    return l10n.isChinese() ? QString::fromUtf16(zh) : QString::fromUtf16(en);
}
} // namespace

QString recallInvalidTarget(const AppLocalizations& l10n) {
    return pick(l10n, u"撤回失败：目标会话无效", u"Recall failed: invalid target conversation");
}

QString deleteInvalidId(const AppLocalizations& l10n) {
    return pick(l10n, u"删除失败: 消息ID无效", u"Delete failed: invalid message ID");
}

QString noForwardRight(const AppLocalizations& l10n) {
    return pick(l10n, u"暂无消息转发权限", u"No permission to forward messages");
}

// A count of 3 gives "Forwarded to 3 chat(s)"; the "(s)" covers one and many, so no plural form is
// chosen.
QString forwardedTo(const AppLocalizations& l10n, int count) {
    const QString n = QString::number(count);
    return l10n.isChinese() ? QStringLiteral("已转发到 ") + n + QStringLiteral(" 个会话")
                            : QStringLiteral("Forwarded to ") + n + QStringLiteral(" chat(s)");
}

QString redPacketPlaceholder() {
    return QStringLiteral("[红包]");
}

// The space after the verb belongs to the prefix literal in both languages; the name follows
// unchanged.
QString memberMuted(const AppLocalizations& l10n, const QString& name) {
    return pick(l10n, u"已禁言 ", u"Muted ") + name;
}

// Chinese has words on both sides of the name, so a picked prefix as in memberMuted would not be
// enough.
QString memberUnmuted(const AppLocalizations& l10n, const QString& name) {
    return l10n.isChinese() ? QStringLiteral("已解除 ") + name + QStringLiteral(" 的禁言")
                            : QStringLiteral("Unmuted ") + name;
}

QString memberRemoved(const AppLocalizations& l10n) {
    return pick(l10n, u"成员移出成功", u"Member removed");
}

QString forwardTitle(const AppLocalizations& l10n) {
    return pick(l10n, u"转发到", u"Forward to");
}

QString forwardTabFriends(const AppLocalizations& l10n) {
    return pick(l10n, u"好友", u"Friends");
}

QString forwardTabGroups(const AppLocalizations& l10n) {
    return pick(l10n, u"群聊", u"Groups");
}

QString forwardDone(const AppLocalizations& l10n, int count) {
    const QString n = QString::number(count);
    return l10n.isChinese() ? QStringLiteral("确定(") + n + u')' : QStringLiteral("Done (") + n + u')';
}

QString forwardSearchFriendsHint(const AppLocalizations& l10n) {
    return pick(l10n, u"搜索账号或昵称...", u"Search account or nickname...");
}

QString forwardSearchGroupsHint(const AppLocalizations& l10n) {
    return pick(l10n, u"搜索群名称...", u"Search group name...");
}

QString forwardNoFriends(const AppLocalizations& l10n) {
    return pick(l10n, u"暂无好友", u"No friends");
}

QString forwardNoGroups(const AppLocalizations& l10n) {
    return pick(l10n, u"暂无群聊", u"No groups");
}

QString forwardNoMatches(const AppLocalizations& l10n) {
    return pick(l10n, u"无匹配结果", u"No matching results");
}

QString forwardSelectAll(const AppLocalizations& l10n) {
    return pick(l10n, u"全选", u"Select all");
}

QString forwardDeselectAll(const AppLocalizations& l10n) {
    return pick(l10n, u"取消全选", u"Deselect all");
}

} // namespace MessageActionsTexts
