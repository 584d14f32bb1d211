/*
 * Looks up AppLocalizations::current() at each call, to choose a literal or to answer isChinese.
 */
#include "l10n/square_texts.h"

#include "l10n/app_localizations.h"

QString SquareTexts::pick(const char16_t* chinese, const char16_t* english) {
    return QString::fromUtf16(AppLocalizations::current().isChinese() ? chinese : english);
}

bool SquareTexts::isChinese() {
    return AppLocalizations::current().isChinese();
}
