#pragma once

#include <QString>

class AppLocalizations;

// Texts of the group pages that the shared localisation tables do not carry, in the language of the set the
// caller holds.
namespace GroupTexts {

// The friend picker.
QString inviteTitle(const AppLocalizations& l10n);
// "Confirm(3)": the count right after the word.
QString inviteConfirm(const AppLocalizations& l10n, int count);
QString inviteNoFriends(const AppLocalizations& l10n);
// Chinese in every language.
QString inviteFailed(const QString& detail);

} // namespace GroupTexts
