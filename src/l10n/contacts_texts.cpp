/*
 * Chooses the language anew for each text, by asking the current AppLocalizations set.
 */
#include "l10n/contacts_texts.h"

#include "l10n/app_localizations.h"

QString ContactsTexts::pick(const char16_t* chinese, const char16_t* english) {
    return QString::fromUtf16(isChinese() ? chinese : english);
}

bool ContactsTexts::isChinese() {
    return AppLocalizations::current().isChinese();
}
