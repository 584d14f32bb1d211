#pragma once

#include <QString>

class AppLocalizations;

// Texts of the open conversation that the shared localisation tables do not carry, in the language of the
// set the caller holds.
namespace ConversationTexts {

// "Send failed: " and the error's text.
QString sendFailed(const AppLocalizations& l10n, const QString& error);
QString ackTimedOut(const AppLocalizations& l10n);
// Shown in Chinese whatever the language.
QString noPrivateChatRight();

} // namespace ConversationTexts
