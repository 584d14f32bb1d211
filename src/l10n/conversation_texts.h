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

// The notice left in place of a recalled message. In a group "the other party" names nobody: the notice
// names the sender (`senderName`, when known) instead. `recalledByMe` is the user's own recall of another
// member's message (a group manager's).
QString recallTip(const AppLocalizations& l10n, bool isMe, bool inGroup, const QString& senderName,
                  bool recalledByMe = false);

} // namespace ConversationTexts
