/*
 * Turns the stored settings into values the root view can use, replacing special words such as
 * "system" with an empty optional. Nothing is cached, so a getter called from a changed() handler
 * reads the current settings.
 */
#include "state/app_state.h"

#include "settings/settings_service.h"

AppState& AppState::instance() {
    // Never deleted, so it stays valid through static destruction; dispose() is what cuts its link
    // to the settings.
    static AppState* state = new AppState;
    return *state;
}

AppState::AppState() {
    m_settingsConnection =
        connect(&SettingsService::instance(), &SettingsService::changed, this, &AppState::changed);
}

void AppState::dispose() {
    disconnect(m_settingsConnection);
}

QString AppState::presetThemeKey() const {
    const QString stored = SettingsService::instance().getValue<QString>(SettingKeys::theme);
    // An unknown stored key falls back to white, which themeMode() then reports as light.
    return ThemePreset::isValid(stored) ? stored : ThemePreset::white;
}

ThemeBrightness AppState::themeMode() const {
    return presetThemeKey() == u"rich_black" ? ThemeBrightness::dark : ThemeBrightness::light;
}

std::optional<QLocale> AppState::locale() const {
    const QString language = SettingsService::instance().getValue<QString>(SettingKeys::language);
    if (language == u"system") {
        return std::nullopt;
    }
    return QLocale(language);
}

std::optional<QString> AppState::fontFamily() const {
    const SettingsService& settings = SettingsService::instance();
    const QString family = settings.getValue<QString>(SettingKeys::fontFamily);
    if (family == u"System Default") {
        return std::nullopt;
    }
    if (family == u"__custom__") {
        const QString custom = settings.getValue<QString>(SettingKeys::customFontName);
        // Choosing a custom font without naming one gives the default font, not an empty family.
        if (custom.isEmpty()) {
            return std::nullopt;
        }
        return custom;
    }
    return family;
}

double AppState::cardOpacity() const {
    return SettingsService::instance().getValue<double>(SettingKeys::cardOpacity);
}

QString AppState::backgroundImagePath() const {
    return SettingsService::instance().getValue<QString>(SettingKeys::backgroundImagePath);
}
