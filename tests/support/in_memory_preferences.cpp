/*
 * Keeps preferences in a hash of QVariants, where the variant's own type records which setter
 * wrote the value. The typed getters share one lookup that demands exactly that type, while
 * value() returns whatever is stored.
 */
#include "support/in_memory_preferences.h"

namespace {

template <typename T>
std::optional<T> exact(const QHash<QString, QVariant>& values, const QString& key, int type) {
    const auto it = values.constFind(key);
    // QVariant would convert between types by itself; comparing type ids prevents that. After
    // setInt(key, 5), getInt gives 5 but getDouble gives nothing.
    if (it == values.cend() || it->typeId() != type) {
        return std::nullopt;
    }
    return it->value<T>();
}

} // namespace

std::optional<bool> InMemoryPreferences::getBool(const QString& key) const {
    return exact<bool>(m_values, key, QMetaType::Bool);
}

std::optional<qint64> InMemoryPreferences::getInt(const QString& key) const {
    return exact<qint64>(m_values, key, QMetaType::LongLong);
}

std::optional<double> InMemoryPreferences::getDouble(const QString& key) const {
    return exact<double>(m_values, key, QMetaType::Double);
}

std::optional<QString> InMemoryPreferences::getString(const QString& key) const {
    return exact<QString>(m_values, key, QMetaType::QString);
}

std::optional<QStringList> InMemoryPreferences::getStringList(const QString& key) const {
    return exact<QStringList>(m_values, key, QMetaType::QStringList);
}

QVariant InMemoryPreferences::value(const QString& key) const {
    // An absent key yields an invalid QVariant.
    return m_values.value(key);
}

void InMemoryPreferences::setBool(const QString& key, bool value) {
    m_values.insert(key, QVariant(value));
}

void InMemoryPreferences::setInt(const QString& key, qint64 value) {
    // qint64 is stored as LongLong, the type getInt asks for; storing a plain int would make that
    // read fail. As with the other setters, a previous value is replaced together with its type.
    m_values.insert(key, QVariant(value));
}

void InMemoryPreferences::setDouble(const QString& key, double value) {
    m_values.insert(key, QVariant(value));
}

void InMemoryPreferences::setString(const QString& key, const QString& value) {
    m_values.insert(key, QVariant(value));
}

void InMemoryPreferences::setStringList(const QString& key, const QStringList& value) {
    m_values.insert(key, QVariant(value));
}

bool InMemoryPreferences::contains(const QString& key) const {
    return m_values.contains(key);
}

QStringList InMemoryPreferences::keys() const {
    // QHash has no defined order, so callers must not rely on one.
    return m_values.keys();
}

void InMemoryPreferences::remove(const QString& key) {
    m_values.remove(key);
}
