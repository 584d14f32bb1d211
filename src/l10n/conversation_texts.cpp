/*
 * Words send failures and recall notices in the language of the set passed in, except
 * noPrivateChatRight, which takes none. recallTip holds the only real decision: its checks run in
 * order and the first match wins.
 */
#include "l10n/conversation_texts.h"

#include "l10n/app_localizations.h"

namespace ConversationTexts {

QString sendFailed(const AppLocalizations& l10n, const QString& error) {
    return (l10n.isChinese() ? QStringLiteral("发送失败：") : QStringLiteral("Send failed: ")) + error;
}

QString ackTimedOut(const AppLocalizations& l10n) {
    return l10n.isChinese() ? QStringLiteral("发送失败：消息确认超时")
                            : QStringLiteral("Send failed: message acknowledgment timed out");
}

QString noPrivateChatRight() {
    return QStringLiteral("暂无私聊权限");
}

QString recallTip(const AppLocalizations& l10n, bool isMe, bool inGroup, const QString& senderName,
                  bool recalledByMe) {
    // Comes first, so the user's own message gets this notice in a group too, whatever
    // recalledByMe says.
    if (isMe) {
        return l10n.chatRecallTipYouRecalled();
    }
    if (!inGroup) {
        return l10n.chatRecallTipPeerRecalled();
    }
    if (recalledByMe) {
        return l10n.isChinese() ? QStringLiteral("你撤回了一条成员消息")
                                : QStringLiteral("You recalled a member's message");
    }
    // Trims and folds inner whitespace, so " Ann \n Lee " gives "Ann Lee recalled a message" on
    // one line; a blank name takes the nameless notice.
    const QString name = senderName.simplified();
    if (name.isEmpty()) {
        return l10n.isChinese() ? QStringLiteral("群成员撤回了一条消息")
                                : QStringLiteral("A group member recalled a message");
    }
    return l10n.isChinese() ? name + QStringLiteral(" 撤回了一条消息")
                            : name + QStringLiteral(" recalled a message");
}

} // namespace ConversationTexts
