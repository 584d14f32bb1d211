#pragma once

#include "platform/preferences.h"
#include "settings/setting_keys.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QVariant>

#include <nlohmann/json_fwd.hpp>

#include <limits>
#include <memory>
#include <optional>
#include <type_traits>

// The one store of user settings of the process (one set per installation, not per user): typed reads with
// the caller's default, one write path that always notifies, and the one-time theme migration at start.
//
// All calls come from the UI thread. Reads are served from the preferences store's memory and never wait.
class SettingsService : public QObject {
    Q_OBJECT

public:
    static SettingsService& instance();

    // Opens the preferences store once and runs the theme migration; later calls return at once.
    QCoro::Task<> init();
    bool isInitialized() const { return m_initialized; }

    // T is bool, QString, qint64, int or double. The default comes back when the key is absent, before
    // init, when the key was stored with another type, or when T is none of those.
    template <typename T> T getValue(const QString& key, const T& defaultValue) const;

    // The same with the table's default.
    template <typename T> T getValue(const SettingDefinition& setting) const {
        return getValue<T>(setting.name(), setting.defaultAs<T>());
    }

    // Stores a bool, text, integer or double; a value of any other type is not stored. Listeners are
    // notified after the write in every case.
    QCoro::Task<> setValue(const QString& key, const QVariant& value);

    // Stores the object as JSON text, then notifies.
    QCoro::Task<> setJsonValue(const QString& key, const nlohmann::ordered_json& map);

    // The stored JSON text as an object; nullopt before init, when absent or empty, when it does not decode
    // or decodes to anything but an object.
    std::optional<nlohmann::ordered_json> getJsonValue(const QString& key) const;

    // Removes the key, then notifies.
    QCoro::Task<> remove(const QString& key);

    // Back to "not initialised" with no store, so a test can put another preferences store in place.
    void resetForTests();

Q_SIGNALS:
    // Some setting was written or removed. Carries no key: listeners re-read what they need.
    void changed();

private:
    SettingsService() = default;

    void runThemeMigration();

    std::shared_ptr<Preferences> m_prefs;
    bool m_initialized = false;
};

template <typename T> T SettingsService::getValue(const QString& key, const T& defaultValue) const {
    if (!m_initialized || !m_prefs) {
        return defaultValue;
    }
    if constexpr (std::is_same_v<T, bool>) {
        return m_prefs->getBool(key).value_or(defaultValue);
    } else if constexpr (std::is_same_v<T, QString>) {
        return m_prefs->getString(key).value_or(defaultValue);
    } else if constexpr (std::is_same_v<T, double>) {
        return m_prefs->getDouble(key).value_or(defaultValue);
    } else if constexpr (std::is_same_v<T, qint64>) {
        return m_prefs->getInt(key).value_or(defaultValue);
    } else if constexpr (std::is_same_v<T, int>) {
        // Integers are stored as 64-bit; one that does not fit an int is as good as absent here.
        const std::optional<qint64> stored = m_prefs->getInt(key);
        if (stored && *stored >= std::numeric_limits<int>::min() &&
            *stored <= std::numeric_limits<int>::max()) {
            return static_cast<int>(*stored);
        }
        return defaultValue;
    } else {
        return defaultValue;
    }
}
