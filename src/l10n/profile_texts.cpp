/*
 * Chooses between two literals by the set active at the call, and recognises not-found errors by
 * their wording.
 */
#include "l10n/profile_texts.h"

#include "l10n/app_localizations.h"

QString ProfileTexts::pick(const char16_t* chinese, const char16_t* english) {
    return QString::fromUtf16(AppLocalizations::current().isChinese() ? chinese : english);
}

bool ProfileTexts::isNotFoundError(const QString& text) {
    const bool chinese = AppLocalizations::current().isChinese();
    // Lower-cased and tested before the language, so "User Not Found" matches under the Chinese
    // set too.
    if (text.toLower().contains(QStringLiteral("not found"))) {
        return true;
    }
    if (chinese) {
        return text.contains(QStringLiteral("不存在")) || text.contains(QStringLiteral("未找到"));
    }
    return text.contains(QStringLiteral("does not exist"));
}
