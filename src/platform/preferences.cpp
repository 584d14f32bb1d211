/*
 * Keeps typed settings in an INI file through QSettings. A setting is stored as two entries under
 * the same escaped key: the value itself and the name of its type, because the file gives back
 * plain text. The setters write both entries together; the getters compare the recorded type with
 * the requested one and then convert the raw value. A missing key, another type and unreadable
 * text all come out as no value. One replaceable instance, created on first use, serves the whole
 * process.
 */
#include "platform/preferences.h"

#include "utils/log.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

namespace {

const QString kTag = QStringLiteral("[Preferences]");

// Values and their type records live in two groups, so no key can collide with the records.
const QString kValuesGroup = QStringLiteral("values/");
const QString kTypesGroup = QStringLiteral("types/");

// Lies outside the QMetaType ids, so it cannot be confused with UnknownType (0), which stands for
// a missing type record.
constexpr int kAnyType = -1;

// These names are written to the file. Renaming one would make existing records unknown, and their
// values would then be read like hand-edited ones.
QString typeName(int type) {
    switch (type) {
    case QMetaType::Bool:
        return QStringLiteral("bool");
    case QMetaType::LongLong:
        return QStringLiteral("int");
    case QMetaType::Double:
        return QStringLiteral("double");
    case QMetaType::QString:
        return QStringLiteral("string");
    case QMetaType::QStringList:
        return QStringLiteral("stringList");
    default:
        return {};
    }
}

// Searches through typeName, so the two directions cannot disagree. A new type has to be added to
// this list, to typeName and to convert. An absent record arrives as an empty name and gives
// UnknownType.
int typeFromName(const QString& name) {
    for (int type : {int(QMetaType::Bool), int(QMetaType::LongLong), int(QMetaType::Double),
                     int(QMetaType::QString), int(QMetaType::QStringList)}) {
        if (typeName(type) == name) {
            return type;
        }
    }
    return QMetaType::UnknownType;
}

// QSettings reads "/" and "\" as group separators; keys here are flat, so those are escaped ("%" first so
// the escaping can be undone).
QString escapeKey(const QString& key) {
    // For example, "a/b" becomes "a%2Fb", and a key that already reads "a%2Fb" becomes "a%252Fb",
    // so the two stay distinct.
    QString out;
    out.reserve(key.size());
    for (QChar c : key) {
        if (c == u'%') {
            out += QStringLiteral("%25");
        } else if (c == u'/') {
            out += QStringLiteral("%2F");
        } else if (c == u'\\') {
            out += QStringLiteral("%5C");
        } else {
            out += c;
        }
    }
    return out;
}

// Goes through the key once and never rescans what it has decoded, so "%252F" gives "%2F" and not
// "/". A "%" that starts none of the three codes is kept, as in "50%".
QString unescapeKey(const QString& key) {
    QString out;
    out.reserve(key.size());
    for (qsizetype i = 0; i < key.size(); ++i) {
        if (key[i] == u'%' && i + 2 < key.size()) {
            const QStringView code = QStringView(key).mid(i + 1, 2);
            if (code == u"25") {
                out += u'%';
                i += 2;
                continue;
            }
            if (code == u"2F") {
                out += u'/';
                i += 2;
                continue;
            }
            if (code == u"5C") {
                out += u'\\';
                i += 2;
                continue;
            }
        }
        out += key[i];
    }
    return out;
}

// Bool is left out, so a stored true is not read as the number 1.
bool isIntegral(const QVariant& v) {
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return true;
    default:
        return false;
    }
}

// Reads a raw QSettings value as `type`. The raw value is the written QVariant while Qt still holds it in
// its cache, and text (or a list of texts) once it has been read back from the file.
std::optional<QVariant> convert(const QVariant& raw, int type) {
    const bool isText = raw.typeId() == QMetaType::QString;
    switch (type) {
    case QMetaType::Bool:
        if (raw.typeId() == QMetaType::Bool) {
            return raw;
        }
        if (isText) {
            const QString text = raw.toString().trimmed();
            if (text.compare(u"true", Qt::CaseInsensitive) == 0) {
                return QVariant(true);
            }
            if (text.compare(u"false", Qt::CaseInsensitive) == 0) {
                return QVariant(false);
            }
        }
        return std::nullopt;
    // The whole text has to be an integer: " 12 " gives 12, while "12.5" gives nothing rather than
    // a rounded number.
    case QMetaType::LongLong: {
        bool ok = false;
        qint64 v = 0;
        if (isText) {
            v = raw.toString().trimmed().toLongLong(&ok);
        } else if (isIntegral(raw)) {
            v = raw.toLongLong(&ok);
        }
        return ok ? std::optional<QVariant>(QVariant(v)) : std::nullopt;
    }
    case QMetaType::Double: {
        bool ok = false;
        double v = 0;
        if (isText) {
            v = raw.toString().trimmed().toDouble(&ok);
        } else if (raw.typeId() == QMetaType::Double || raw.typeId() == QMetaType::Float || isIntegral(raw)) {
            v = raw.toDouble(&ok);
        }
        return ok ? std::optional<QVariant>(QVariant(v)) : std::nullopt;
    }
    case QMetaType::QString:
        if (isText) {
            return raw;
        }
        // An unquoted text with commas in a hand-edited file comes back split.
        if (raw.typeId() == QMetaType::QStringList) {
            return QVariant(raw.toStringList().join(QStringLiteral(", ")));
        }
        return std::nullopt;
    case QMetaType::QStringList:
        if (raw.typeId() == QMetaType::QStringList) {
            return raw;
        }
        // The INI format writes a one-element list as a plain text and an empty list as "@Invalid()".
        if (isText) {
            return QVariant(QStringList{raw.toString()});
        }
        if (!raw.isValid()) {
            return QVariant(QStringList{});
        }
        return std::nullopt;
    default:
        return std::nullopt;
    }
}

// An empty list or text is still a valid QVariant, so callers can tell it from a missing setting.
template <typename T> std::optional<T> unwrap(const QVariant& v) {
    if (!v.isValid()) {
        return std::nullopt;
    }
    return v.value<T>();
}

std::shared_ptr<Preferences>& instanceSlot() {
    static std::shared_ptr<Preferences> slot;
    return slot;
}

} // namespace

// ---- Preferences ----

Preferences& Preferences::instance() {
    return *sharedInstance();
}

// Sharing ownership lets a caller keep its store alive after setInstance has replaced it. The
// plain reference from instance() gives no such hold.
std::shared_ptr<Preferences> Preferences::sharedInstance() {
    auto& slot = instanceSlot();
    if (!slot) {
        slot = std::make_shared<QSettingsPreferences>();
    }
    return slot;
}

// Passing null empties the slot, and the next access creates the default store again.
void Preferences::setInstance(std::shared_ptr<Preferences> preferences) {
    instanceSlot() = std::move(preferences);
}

// ---- QSettingsPreferences ----

QSettingsPreferences::QSettingsPreferences()
    : QSettingsPreferences(defaultFilePath()) {}

QSettingsPreferences::QSettingsPreferences(const QString& filePath) {
    // The folder is made first so that the file can be created in it. A failure here is not
    // reported until sync() finds an error.
    QDir().mkpath(QFileInfo(filePath).absolutePath());
    m_settings = std::make_unique<QSettings>(filePath, QSettings::IniFormat);
}

QSettingsPreferences::~QSettingsPreferences() {
    sync();
}

QString QSettingsPreferences::defaultFilePath() {
    // The location is derived from the application's names, so those have to be set before the
    // default store is first used.
    return QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation) +
           QStringLiteral("/preferences.ini");
}

QString QSettingsPreferences::filePath() const {
    return m_settings->fileName();
}

QVariant QSettingsPreferences::typed(const QString& key, int requestedType) const {
    const QString escaped = escapeKey(key);
    // Asked separately because an empty list can read back as an invalid value, just as a missing
    // key does.
    if (!m_settings->contains(kValuesGroup + escaped)) {
        return {};
    }
    const QVariant raw = m_settings->value(kValuesGroup + escaped);
    const int storedType = typeFromName(m_settings->value(kTypesGroup + escaped).toString());
    if (storedType == QMetaType::UnknownType) {
        // No type record: a hand-edited entry, read as whatever the caller asks for.
        if (requestedType == kAnyType) {
            // Nothing says what the text means, so it stays text: a hand-written 5 is "5" here,
            // while getInt would give 5.
            return raw.typeId() == QMetaType::QStringList ? raw : QVariant(raw.toString());
        }
        return convert(raw, requestedType).value_or(QVariant());
    }
    // Types are not converted into one another: a setting stored as int gives nothing through
    // getDouble.
    if (requestedType != kAnyType && requestedType != storedType) {
        return {};
    }
    return convert(raw, storedType).value_or(QVariant());
}

std::optional<bool> QSettingsPreferences::getBool(const QString& key) const {
    return unwrap<bool>(typed(key, QMetaType::Bool));
}

std::optional<qint64> QSettingsPreferences::getInt(const QString& key) const {
    return unwrap<qint64>(typed(key, QMetaType::LongLong));
}

std::optional<double> QSettingsPreferences::getDouble(const QString& key) const {
    return unwrap<double>(typed(key, QMetaType::Double));
}

std::optional<QString> QSettingsPreferences::getString(const QString& key) const {
    return unwrap<QString>(typed(key, QMetaType::QString));
}

std::optional<QStringList> QSettingsPreferences::getStringList(const QString& key) const {
    return unwrap<QStringList>(typed(key, QMetaType::QStringList));
}

QVariant QSettingsPreferences::value(const QString& key) const {
    return typed(key, kAnyType);
}

// The type record is rewritten with the value, so a key may change its type. Writing one entry
// without the other would make the value unreadable or misread.
void QSettingsPreferences::write(const QString& key, const QVariant& value, const QString& type) {
    const QString escaped = escapeKey(key);
    m_settings->setValue(kValuesGroup + escaped, value);
    m_settings->setValue(kTypesGroup + escaped, type);
}

void QSettingsPreferences::setBool(const QString& key, bool value) {
    write(key, value, typeName(QMetaType::Bool));
}

void QSettingsPreferences::setInt(const QString& key, qint64 value) {
    write(key, QVariant(value), typeName(QMetaType::LongLong));
}

void QSettingsPreferences::setDouble(const QString& key, double value) {
    write(key, value, typeName(QMetaType::Double));
}

void QSettingsPreferences::setString(const QString& key, const QString& value) {
    write(key, value, typeName(QMetaType::QString));
}

void QSettingsPreferences::setStringList(const QString& key, const QStringList& value) {
    write(key, value, typeName(QMetaType::QStringList));
}

// Looks at the value entry alone, so it can be true for a key whose typed getter gives nothing.
bool QSettingsPreferences::contains(const QString& key) const {
    return m_settings->contains(kValuesGroup + escapeKey(key));
}

QStringList QSettingsPreferences::keys() const {
    QStringList out;
    // Until endGroup() the group is put before the keys of all QSettings calls, so the two must
    // stay paired. Escaped keys hold no separators, so childKeys() finds them all at the top of
    // the group.
    m_settings->beginGroup(QStringLiteral("values"));
    const QStringList stored = m_settings->childKeys();
    m_settings->endGroup();
    out.reserve(stored.size());
    for (const QString& k : stored) {
        out.append(unescapeKey(k));
    }
    return out;
}

// A type record left behind would be applied to a value later added by hand under the same key.
void QSettingsPreferences::remove(const QString& key) {
    const QString escaped = escapeKey(key);
    m_settings->remove(kValuesGroup + escaped);
    m_settings->remove(kTypesGroup + escaped);
}

void QSettingsPreferences::sync() {
    m_settings->sync();
    if (m_settings->status() != QSettings::NoError) {
        logDebug(kTag, QStringLiteral("could not write %1").arg(m_settings->fileName()), LogArea::db);
    }
}
