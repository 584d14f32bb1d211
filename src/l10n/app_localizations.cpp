/*
 * Decides which of two constant text sets, English or Chinese, is active. current() reads the
 * language setting, gets the system's preferred languages and hands both to forSetting(), which
 * ends at English when nothing matches. The system list sits in one process-wide state, shared by
 * the lookup, the settings signal that empties it and the test override.
 */
#include "l10n/app_localizations.h"

#include "l10n/app_localizations_en.h"
#include "l10n/app_localizations_zh.h"
#include "settings/settings_service.h"

#include <QLocale>

namespace {

const AppLocalizationsEn& english() {
    static const AppLocalizationsEn set;
    return set;
}

const AppLocalizationsZh& chinese() {
    static const AppLocalizationsZh set;
    return set;
}

// Only the language counts; QLocale also maps deprecated codes to current ones.
const AppLocalizations* supportedSet(const QString& localeName) {
    switch (QLocale(localeName).language()) {
    case QLocale::English:
        return &english();
    case QLocale::Chinese:
        return &chinese();
    default:
        return nullptr;
    }
}

struct SystemLanguages {
    // Wins over the cached list while set. An empty list also counts as set, so forSetting() then
    // falls to English unless the setting says "zh".
    std::optional<QStringList> forTests;
    std::optional<QStringList> cached;
    bool watching = false;
};

SystemLanguages& systemLanguagesState() {
    static SystemLanguages state;
    return state;
}

QStringList systemLanguages() {
    SystemLanguages& state = systemLanguagesState();
    if (state.forTests) {
        return *state.forTests;
    }
    // Connects at the first real lookup only; without the flag each call would add another
    // connection. The handler just drops the cache, and the next call fills it again.
    if (!state.watching) {
        SettingsService& settings = SettingsService::instance();
        QObject::connect(&settings, &SettingsService::changed, &settings,
                         [] { systemLanguagesState().cached.reset(); });
        state.watching = true;
    }
    if (!state.cached) {
        state.cached = QLocale::system().uiLanguages();
    }
    return *state.cached;
}

} // namespace

QStringList AppLocalizations::supportedLocales() {
    return {QStringLiteral("en"), QStringLiteral("zh")};
}

bool AppLocalizations::isSupported(const QString& localeName) {
    return supportedSet(localeName) != nullptr;
}

const AppLocalizations& AppLocalizations::forLanguage(const QString& localeName) {
    const AppLocalizations* set = supportedSet(localeName);
    return set ? *set : english();
}

const AppLocalizations& AppLocalizations::forSetting(const QString& languageSetting,
                                                     const QStringList& preferredLanguages) {
    if (languageSetting == u"zh") {
        return chinese();
    }
    if (languageSetting == u"en") {
        return english();
    }
    // The user's order decides: "fr", "zh-CN", "en" gives Chinese, because French has no set and
    // "zh-CN" comes before "en".
    for (const QString& name : preferredLanguages) {
        if (const AppLocalizations* set = supportedSet(name)) {
            return *set;
        }
    }
    return english();
}

const AppLocalizations& AppLocalizations::current() {
    const QString setting = SettingsService::instance().getValue<QString>(SettingKeys::language);
    return forSetting(setting, systemLanguages());
}

void AppLocalizations::setSystemLanguagesForTests(std::optional<QStringList> languages) {
    systemLanguagesState().forTests = std::move(languages);
}
