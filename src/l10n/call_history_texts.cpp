/*
 * Picks the title per call, keeping AppLocalizations out of the header.
 */
#include "l10n/call_history_texts.h"

#include "l10n/app_localizations.h"

QString CallHistoryTexts::callsTitle() {
    return AppLocalizations::current().isChinese() ? QStringLiteral("通话") : QStringLiteral("Calls");
}
