#pragma once

#include "settings/color_scheme.h"

#include <QLocale>
#include <QMetaObject>
#include <QObject>
#include <QString>

#include <optional>

// The appearance settings as the root view needs them. Holds nothing of its own: every getter reads the
// settings when called, and `changed()` follows every settings change.
class AppState : public QObject {
    Q_OBJECT
public:
    static AppState& instance();

    QString presetThemeKey() const;
    ThemeBrightness themeMode() const;
    // None: follow the system.
    std::optional<QLocale> locale() const;
    // None: the toolkit's default font.
    std::optional<QString> fontFamily() const;
    double cardOpacity() const;
    QString backgroundImagePath() const;

    // Stops following the settings.
    void dispose();

Q_SIGNALS:
    void changed();

private:
    AppState();

    QMetaObject::Connection m_settingsConnection;
};
