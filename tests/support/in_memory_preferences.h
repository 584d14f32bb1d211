#pragma once

#include "platform/preferences.h"

#include <QHash>

// A preferences store that lives in memory only. Typed reads give a value only when it was written with that
// type, as the file store does for values it wrote itself.
class InMemoryPreferences final : public Preferences {
public:
    std::optional<bool> getBool(const QString& key) const override;
    std::optional<qint64> getInt(const QString& key) const override;
    std::optional<double> getDouble(const QString& key) const override;
    std::optional<QString> getString(const QString& key) const override;
    std::optional<QStringList> getStringList(const QString& key) const override;
    QVariant value(const QString& key) const override;

    void setBool(const QString& key, bool value) override;
    void setInt(const QString& key, qint64 value) override;
    void setDouble(const QString& key, double value) override;
    void setString(const QString& key, const QString& value) override;
    void setStringList(const QString& key, const QStringList& value) override;

    bool contains(const QString& key) const override;
    QStringList keys() const override;
    void remove(const QString& key) override;

private:
    QHash<QString, QVariant> m_values;
};
