/*
 * Describes the settings screen as data: categories holding rows, and rows holding options or
 * child rows. Rows tied to a stored setting go through row(), which takes key and default from the
 * setting's definition; the two without one are filled in by hand. buildTable assembles it all
 * from local values, and settingsCategories keeps the one finished table for its callers.
 */
#include "models/settings_model.h"

#include "settings/setting_keys.h"

namespace {

// A row bound to a setting of the key table: its key and default come from there, so the two never drift.
SettingItem row(const SettingDefinition& setting, SettingType type, const char* titleKey,
                const char* descriptionKey, const char* icon, QList<SettingOption> options = {}) {
    // The title, description and icon arrive as plain Latin-1 literals and are only names to look
    // up, not words to show.
    SettingItem item;
    item.key = setting.name();
    item.titleKey = QString::fromLatin1(titleKey);
    item.descriptionKey = QString::fromLatin1(descriptionKey);
    item.type = type;
    // The definition's value type chooses the type defaultAs is asked for, so the row's default
    // holds a text, a bool or a double to match. A row for an Int or JsonText setting would keep
    // the item's initial defaultValue until a case is added here.
    switch (setting.type) {
    case SettingValueType::Text:
        item.defaultValue = setting.defaultAs<QString>();
        break;
    case SettingValueType::Bool:
        item.defaultValue = setting.defaultAs<bool>();
        break;
    case SettingValueType::Double:
        item.defaultValue = setting.defaultAs<double>();
        break;
    case SettingValueType::Int:
    case SettingValueType::JsonText:
        break; // no row of the screen edits these
    }
    item.options = std::move(options);
    item.icon = QString::fromLatin1(icon);
    return item;
}

// Both arguments are decoded as Latin-1, so keep them to ASCII; UTF-8 letters beyond that would
// come out garbled.
SettingOption option(const char* value, const char* labelKey) {
    return {QString::fromLatin1(value), QString::fromLatin1(labelKey)};
}

// The order inside the lists is the order of the returned table. Items are copied into their list
// by value, so each one made by hand must be complete before the list that takes it is built.
QList<SettingCategoryData> buildTable() {
    namespace K = SettingKeys;

    // Has no definition in the key table, so it can't use row(). Its defaultValue stays as
    // initialised and its customWidget type sets it apart from the rows with a standard control.
    SettingItem backgroundImage;
    backgroundImage.key = QStringLiteral("backgroundImage");
    backgroundImage.titleKey = QStringLiteral("settingsBackgroundImageTitle");
    backgroundImage.descriptionKey = QStringLiteral("settingsBackgroundImageDesc");
    backgroundImage.type = SettingType::customWidget;
    backgroundImage.icon = QStringLiteral("wallpaper");

    SettingCategoryData appearance;
    appearance.category = SettingCategory::appearance;
    appearance.titleKey = QStringLiteral("settingsCategoryAppearance");
    appearance.icon = QStringLiteral("brush");
    // Dropdown and radio rows carry their options here, except the font row; switches and sliders
    // pass none and get the empty default list.
    appearance.items = {
        row(K::language, SettingType::dropdown, "settingsLanguageTitle", "settingsLanguageDesc", "language",
            {option("system", "settingsLanguageSystem"), option("zh", "settingsLanguageZh"),
             option("en", "settingsLanguageEn")}),
        row(K::theme, SettingType::dropdown, "settingsPresetThemeTitle", "settingsPresetThemeDesc",
            "color_lens",
            {option("white", "settingsThemePureWhite"), option("orange", "settingsThemeDarkOrange"),
             option("rich_black", "settingsThemeRichBlack")}),
        // The families are listed at run time from the installed fonts.
        row(K::fontFamily, SettingType::dropdown, "settingsFontFamilyTitle", "settingsFontFamilyDesc",
            "font_download"),
        row(K::sendMode, SettingType::radio, "settingsSendModeTitle", "settingsSendModeDesc",
            "keyboard_return",
            {option("enter", "settingsSendModeEnter"), option("ctrlEnter", "settingsSendModeCtrlEnter")}),
        row(K::enableMarkdownRendering, SettingType::switchSetting, "settingsEnableMarkdownTitle",
            "settingsEnableMarkdownDesc", "text_format"),
        row(K::cardOpacity, SettingType::slider, "settingsCardOpacityTitle", "settingsCardOpacityDesc",
            "opacity"),
        row(K::windowOpacity, SettingType::slider, "settingsWindowOpacityTitle", "settingsWindowOpacityDesc",
            "blur"),
        backgroundImage,
    };

    // Groups the private and group chat switches beneath it as children. Its key is written by
    // hand, while the children take theirs from the key table.
    SettingItem chatNotifications;
    chatNotifications.key = QStringLiteral("chatNotifications");
    chatNotifications.titleKey = QStringLiteral("settingsChatNotificationsTitle");
    chatNotifications.descriptionKey = QStringLiteral("settingsChatNotificationsDesc");
    chatNotifications.type = SettingType::dropdown;
    chatNotifications.defaultValue = QStringLiteral("both"); // a heading: never read
    chatNotifications.icon = QStringLiteral("chat");
    // Set before the notifications list below copies this item; children added after that copy
    // wouldn't reach the table. The empty description keys mean these rows have no description.
    chatNotifications.children = {
        row(K::privateChat, SettingType::switchSetting, "settingsPrivateChatTitle", "", "person"),
        row(K::groupChat, SettingType::switchSetting, "settingsGroupChatTitle", "", "group"),
    };

    SettingCategoryData notifications;
    notifications.category = SettingCategory::notifications;
    notifications.titleKey = QStringLiteral("settingsCategoryNotifications");
    notifications.icon = QStringLiteral("notifications");
    notifications.items = {
        row(K::systemNotifications, SettingType::switchSetting, "settingsSystemNotificationsTitle",
            "settingsSystemNotificationsDesc", "notifications_active"),
        row(K::groupMessageSoundVolume, SettingType::slider, "settingsNotificationSoundVolumeTitle", "",
            "volume_up"),
        chatNotifications,
    };

    return {appearance, notifications};
}

} // namespace

// The table is built on the first call and shared from then on. C++ makes that initialisation
// happen once even when threads race for it, and the reference stays good until the program's
// statics are destroyed. Being const, the table can't carry a user's current choices.
const QList<SettingCategoryData>& settingsCategories() {
    static const QList<SettingCategoryData> table = buildTable();
    return table;
}
