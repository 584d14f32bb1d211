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

} // namespace ConversationTexts
