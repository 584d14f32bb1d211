#pragma once

#include <QList>
#include <QString>
#include <QVariant>

// Row kinds of the settings screen.
enum class SettingType {
    switchSetting, // a bool switch
    dropdown,      // a text chosen from options; with children and no options, a group heading
    radio,         // a text chosen by radio buttons
    slider,        // a double
    customWidget,  // a row the settings screen draws itself
};

enum class SettingCategory { appearance, notifications };

struct SettingOption {
    QString value;    // stored in the setting
    QString labelKey; // key of its localised label
};

struct SettingItem {
    QString key; // the setting key; for a group heading, a row key that stores nothing
    QString titleKey;
    QString descriptionKey; // empty when the row has none
    SettingType type = SettingType::switchSetting;
    QVariant defaultValue; // bool, QString or double by type; invalid when the row has none
    QList<SettingOption> options;
    QList<SettingItem> children;
    QString icon; // icon name
};

struct SettingCategoryData {
    SettingCategory category = SettingCategory::appearance;
    QString titleKey;
    QString icon;
    QList<SettingItem> items;
};

// The settings screen's table: appearance, then notifications.
const QList<SettingCategoryData>& settingsCategories();
