#pragma once

#include <QString>

class AppLocalizations;

// Texts of a direct chat's settings page, in the language of the set the caller holds.
namespace ChatRoomSettingsTexts {

QString remark(const AppLocalizations& l10n);
QString temporaryChat(const AppLocalizations& l10n);
QString addFriend(const AppLocalizations& l10n);
QString pinChat(const AppLocalizations& l10n);
QString searchMessages(const AppLocalizations& l10n);
QString searchMessagesSubtitle(const AppLocalizations& l10n);
QString report(const AppLocalizations& l10n);
QString reportHint(const AppLocalizations& l10n);
QString clearChat(const AppLocalizations& l10n);
QString clearChatQuestion(const AppLocalizations& l10n);
QString cancel(const AppLocalizations& l10n);
QString confirm(const AppLocalizations& l10n);
QString save(const AppLocalizations& l10n);
QString submit(const AppLocalizations& l10n);
QString invalidFriendId(const AppLocalizations& l10n);
QString notLoggedIn(const AppLocalizations& l10n);
QString chatPinned(const AppLocalizations& l10n);
QString chatUnpinned(const AppLocalizations& l10n);
QString emptyReport(const AppLocalizations& l10n);
QString reportSubmitted(const AppLocalizations& l10n);
// The failures below end with the service's message or the error's text, which may be empty.
QString updateFailed(const AppLocalizations& l10n, const QString& detail);
QString operationFailed(const AppLocalizations& l10n, const QString& detail);
QString reportFailed(const AppLocalizations& l10n, const QString& detail);
QString deleteFailed(const AppLocalizations& l10n, const QString& detail);

} // namespace ChatRoomSettingsTexts
