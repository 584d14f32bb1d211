/*
 * Chooses between two UTF-16 literals by the active language, read on each call.
 */
#include "l10n/conversation_view_texts.h"

#include "l10n/app_localizations.h"

QString ConversationViewTexts::pick(const char16_t* chinese, const char16_t* english) {
    return QString::fromUtf16(AppLocalizations::current().isChinese() ? chinese : english);
}
