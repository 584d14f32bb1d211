#include "l10n/group_texts.h"

#include "l10n/app_localizations.h"

namespace GroupTexts {

namespace {
QString pick(const AppLocalizations& l10n, const char16_t* zh, const char16_t* en) {
    return l10n.isChinese() ? QString::fromUtf16(zh) : QString::fromUtf16(en);
}
} // namespace

QString inviteTitle(const AppLocalizations& l10n) {
    return pick(l10n, u"选择好友", u"Select Friends");
}

QString inviteConfirm(const AppLocalizations& l10n, int count) {
    return pick(l10n, u"确认", u"Confirm") + QStringLiteral("(%1)").arg(count);
}

QString inviteNoFriends(const AppLocalizations& l10n) {
    return pick(l10n, u"没有可选好友", u"No friends available");
}

QString inviteFailed(const QString& detail) {
    return QStringLiteral("邀请失败: ") + detail;
}

} // namespace GroupTexts
