#pragma once

#include <QString>

class AppLocalizations;

// Texts of the conversation's message actions (recall, delete, forwarding, member moderation) and of the
// forward page that the shared localisation tables do not carry, in the language of the set the caller holds.
namespace MessageActionsTexts {

QString recallInvalidTarget(const AppLocalizations& l10n);
QString deleteInvalidId(const AppLocalizations& l10n);

QString noForwardRight(const AppLocalizations& l10n);
QString forwardedTo(const AppLocalizations& l10n, int count);
// The forward text of a red packet, the same in every language.
QString redPacketPlaceholder();
QString memberMuted(const AppLocalizations& l10n, const QString& name);
QString memberUnmuted(const AppLocalizations& l10n, const QString& name);
QString memberRemoved(const AppLocalizations& l10n);

// The forward page.
QString forwardTitle(const AppLocalizations& l10n);
QString forwardTabFriends(const AppLocalizations& l10n);
QString forwardTabGroups(const AppLocalizations& l10n);
QString forwardDone(const AppLocalizations& l10n, int count);
QString forwardSearchFriendsHint(const AppLocalizations& l10n);
QString forwardSearchGroupsHint(const AppLocalizations& l10n);
QString forwardNoFriends(const AppLocalizations& l10n);
QString forwardNoGroups(const AppLocalizations& l10n);
QString forwardNoMatches(const AppLocalizations& l10n);
QString forwardSelectAll(const AppLocalizations& l10n);
QString forwardDeselectAll(const AppLocalizations& l10n);

} // namespace MessageActionsTexts
