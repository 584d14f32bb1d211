/*
 * Words an unknown outcome; the overload without arguments passes the active set to the other, so
 * the wording is written once.
 */
#include "l10n/failure_texts.h"

#include "l10n/app_localizations.h"

namespace FailureTexts {

QString outcomeUnknown(const AppLocalizations& l10n) {
    return l10n.isChinese()
               ? QStringLiteral("网络异常，结果未知，请以刷新后的结果为准")
               : QStringLiteral("Network error, the result is not known: go by what the refresh shows");
}

QString outcomeUnknown() {
    return outcomeUnknown(AppLocalizations::current());
}

} // namespace FailureTexts
