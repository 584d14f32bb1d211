/*
 * Opens the shared preferences store on first need and reads and writes settings through it. A
 * write made before init() awaits init() first, whereas a JSON read at that point finds nothing.
 * init() runs the theme migration before it returns, so such a write lands after the old keys are
 * gone. Writers emit changed() last, so a listener that re-reads finds the store already updated.
 */
#include "settings/settings_service.h"
#include "utils/json/json_parse.h"

#include <nlohmann/json.hpp>

#include <limits>

SettingsService& SettingsService::instance() {
    static SettingsService service;
    return service;
}

QCoro::Task<> SettingsService::init() {
    // Nothing in this body suspends, so on the UI thread no second call can slip in between this
    // check and the flag being set.
    if (m_initialized) {
        co_return;
    }
    m_prefs = Preferences::sharedInstance();
    m_initialized = true;
    runThemeMigration();
    co_return;
}

// Older versions kept the theme under several keys; they are dropped once and the preset starts at "white".
// Listeners are not told: nothing has read the settings yet.
void SettingsService::runThemeMigration() {
    // An absent flag counts as not done. It is written last, so a run that stops earlier is
    // repeated by a later init().
    if (m_prefs->getBool(SettingKeys::themeMigrationV2Done.name()).value_or(false)) {
        return;
    }
    for (const char* key : {SettingKeys::theme.key, SettingKeys::themeColor, SettingKeys::customColors.key,
                            SettingKeys::customTheme, SettingKeys::presetTheme}) {
        m_prefs->remove(QString::fromLatin1(key));
    }
    // Has to follow the loop, which removes this key as well.
    m_prefs->setString(SettingKeys::theme.name(), QStringLiteral("white"));
    m_prefs->setBool(SettingKeys::themeMigrationV2Done.name(), true);
}

QCoro::Task<> SettingsService::setValue(const QString& key, const QVariant& value) {
    if (!m_initialized) {
        QCoro::Task<> initializing = init();
        co_await std::move(initializing);
    }
    // The variant's type picks the stored type, and readers must ask for the same one: cardOpacity
    // written as the int 1 goes through setInt, and reading it as a double gives the default.
    switch (value.typeId()) {
    case QMetaType::Bool:
        m_prefs->setBool(key, value.toBool());
        break;
    case QMetaType::QString:
        m_prefs->setString(key, value.toString());
        break;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
        m_prefs->setInt(key, value.toLongLong());
        break;
    case QMetaType::ULong:
    case QMetaType::ULongLong:
        // Above the signed range it cannot be kept as an integer setting.
        if (value.toULongLong() <= quint64(std::numeric_limits<qint64>::max())) {
            m_prefs->setInt(key, value.toLongLong());
        }
        break;
    case QMetaType::Double:
    case QMetaType::Float:
        m_prefs->setDouble(key, value.toDouble());
        break;
    default:
        break; // lists, maps and the rest are not settings
    }
    Q_EMIT changed();
}

QCoro::Task<> SettingsService::setJsonValue(const QString& key, const nlohmann::ordered_json& map) {
    if (!m_initialized) {
        QCoro::Task<> initializing = init();
        co_await std::move(initializing);
    }
    // Replacing invalid UTF-8 keeps dump() from throwing on a text we were handed.
    const std::string text = map.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    m_prefs->setString(key, QString::fromStdString(text));
    Q_EMIT changed();
}

std::optional<nlohmann::ordered_json> SettingsService::getJsonValue(const QString& key) const {
    if (!m_initialized || !m_prefs) {
        return std::nullopt;
    }
    const std::optional<QString> text = m_prefs->getString(key);
    if (!text || text->isEmpty()) {
        return std::nullopt;
    }
    nlohmann::ordered_json decoded = JsonParse::parseOrDiscarded(text->toStdString());
    // Text such as [1,2] or 5 decodes but is no object.
    if (decoded.is_discarded() || !decoded.is_object()) {
        return std::nullopt;
    }
    return decoded;
}

QCoro::Task<> SettingsService::remove(const QString& key) {
    if (!m_initialized) {
        QCoro::Task<> initializing = init();
        co_await std::move(initializing);
    }
    m_prefs->remove(key);
    Q_EMIT changed();
}

// The next init() or write fetches the shared store again and rechecks the migration flag.
void SettingsService::resetForTests() {
    m_prefs.reset();
    m_initialized = false;
}
