#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>
#include <optional>

class QSettings;

// The key-value preferences store: one flat set of keys per installation, each holding a bool, an integer
// (qint64), a double, a text or a list of texts.
//
// Typed reads give nothing when the key is absent or was written with another type; `value` gives the
// stored value in the type it was written with. Writes are synchronous: the real store keeps an in-memory
// copy that Qt flushes to disk later (on its own timer, at destruction, or on `sync`), so a read right after
// a write always sees the write and never waits for the disk.
class Preferences {
public:
    virtual ~Preferences() = default;

    virtual std::optional<bool> getBool(const QString& key) const = 0;
    virtual std::optional<qint64> getInt(const QString& key) const = 0;
    virtual std::optional<double> getDouble(const QString& key) const = 0;
    virtual std::optional<QString> getString(const QString& key) const = 0;
    virtual std::optional<QStringList> getStringList(const QString& key) const = 0;

    // The stored value as bool, qint64, double, QString or QStringList; invalid when absent.
    virtual QVariant value(const QString& key) const = 0;

    virtual void setBool(const QString& key, bool value) = 0;
    virtual void setInt(const QString& key, qint64 value) = 0;
    virtual void setDouble(const QString& key, double value) = 0;
    virtual void setString(const QString& key, const QString& value) = 0;
    virtual void setStringList(const QString& key, const QStringList& value) = 0;

    virtual bool contains(const QString& key) const = 0;
    virtual QStringList keys() const = 0;
    virtual void remove(const QString& key) = 0;

    // Writes pending changes to disk now; a no-op for stores without a disk.
    virtual void sync() {}

    // The process-wide store, created on first use over "preferences.ini" in the application's config folder.
    static Preferences& instance();
    static std::shared_ptr<Preferences> sharedInstance();
    // Replaces the process-wide store (tests); nullptr goes back to the file store on next use.
    static void setInstance(std::shared_ptr<Preferences> preferences);
};

// The real store: an INI file through QSettings. INI files keep every value as text, so beside each value
// the store records the type it was written with (group "__types") and reads the text back as that type.
// A value without a record (a file edited by hand) is read as whatever type the caller asks for.
class QSettingsPreferences final : public Preferences {
public:
    // "preferences.ini" in QStandardPaths::AppConfigLocation.
    QSettingsPreferences();
    explicit QSettingsPreferences(const QString& filePath);
    ~QSettingsPreferences() override;

    static QString defaultFilePath();
    QString filePath() const;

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
    void sync() override;

private:
    QVariant typed(const QString& key, int requestedType) const;
    void write(const QString& key, const QVariant& value, const QString& typeName);

    std::unique_ptr<QSettings> m_settings;
};
