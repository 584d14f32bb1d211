#pragma once

#include <QString>
#include <QtGlobal>

#include <array>
#include <type_traits>
#include <variant>

// The type a setting is read and written with.
enum class SettingValueType { Text, Bool, Int, Double, JsonText };

// One setting: its key, its type and the default every reader passes when the key is absent.
struct SettingDefinition {
    using Default = std::variant<std::monostate, bool, qint64, double, const char*>;

    const char* key;
    SettingValueType type;
    Default defaultValue; // monostate: no default (the JSON texts are simply absent)

    QString name() const { return QString::fromLatin1(key); }

    // The default as T (bool, QString, qint64, int or double); T{} when the default is of another type.
    template <typename T> T defaultAs() const {
        if constexpr (std::is_same_v<T, QString>) {
            if (const auto* text = std::get_if<const char*>(&defaultValue)) {
                return QString::fromUtf8(*text);
            }
        } else if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, double>) {
            if (const auto* v = std::get_if<T>(&defaultValue)) {
                return *v;
            }
        } else if constexpr (std::is_same_v<T, qint64> || std::is_same_v<T, int>) {
            if (const auto* v = std::get_if<qint64>(&defaultValue)) {
                return static_cast<T>(*v);
            }
        }
        return T{};
    }
};

// Every setting of the application, in one table shared by the settings screen and the readers.
namespace SettingKeys {

using Type = SettingValueType;

// "white", "orange" or "rich_black"; any other stored text reads as "white".
inline constexpr SettingDefinition theme{"theme", Type::Text, "white"};
// "system" follows the system's languages; "zh" or "en" force one.
inline constexpr SettingDefinition language{"language", Type::Text, "system"};
// "System Default", one of the bundled families, "__custom__" (use customFontName) or an installed family.
inline constexpr SettingDefinition fontFamily{"fontFamily", Type::Text, "HarmonyOS Sans SC"};
inline constexpr SettingDefinition customFontName{"customFontName", Type::Text, ""};
inline constexpr SettingDefinition cardOpacity{"cardOpacity", Type::Double, 1.0};
// Clamped to 0.1 .. 1.0 by the reader.
inline constexpr SettingDefinition windowOpacity{"windowOpacity", Type::Double, 1.0};
// Empty means no background picture.
inline constexpr SettingDefinition backgroundImagePath{"backgroundImagePath", Type::Text, ""};
// "enter" or "ctrlEnter".
inline constexpr SettingDefinition sendMode{"sendMode", Type::Text, "enter"};
inline constexpr SettingDefinition enableMarkdownRendering{"enableMarkdownRendering", Type::Bool, true};
inline constexpr SettingDefinition systemNotifications{"systemNotifications", Type::Bool, true};
inline constexpr SettingDefinition privateChat{"privateChat", Type::Bool, true};
inline constexpr SettingDefinition groupChat{"groupChat", Type::Bool, true};
inline constexpr SettingDefinition groupMessageSoundEnabled{"groupMessageSoundEnabled", Type::Bool, true};
inline constexpr SettingDefinition groupMessageSoundVolume{"groupMessageSoundVolume", Type::Double, 1.0};
// Below 1 means off; the reader caps it at 3650.
inline constexpr SettingDefinition localMessageRetentionDays{"localMessageRetentionDays", Type::Int,
                                                             qint64(90)};
// Milliseconds since the epoch.
inline constexpr SettingDefinition localMessageLastRetentionMs{"localMessageLastRetentionMs", Type::Int,
                                                               qint64(0)};
// Clamped to 1 .. 10 by the reader.
inline constexpr SettingDefinition mediaCacheCapacityGB{"mediaCacheCapacityGB", Type::Int, qint64(5)};
// {"seedColor", "primary", "secondary"} as 32-bit ARGB integers; written, never read.
inline constexpr SettingDefinition customColors{"customColors", Type::JsonText, {}};
inline constexpr SettingDefinition uploadConfig{"upload_config", Type::JsonText, {}};
inline constexpr SettingDefinition themeMigrationV2Done{"theme_migration_v2_done", Type::Bool, false};

inline constexpr std::array all{
    theme,
    language,
    fontFamily,
    customFontName,
    cardOpacity,
    windowOpacity,
    backgroundImagePath,
    sendMode,
    enableMarkdownRendering,
    systemNotifications,
    privateChat,
    groupChat,
    groupMessageSoundEnabled,
    groupMessageSoundVolume,
    localMessageRetentionDays,
    localMessageLastRetentionMs,
    mediaCacheCapacityGB,
    customColors,
    uploadConfig,
    themeMigrationV2Done,
};

// Old theme keys that only the one-time migration still touches.
inline constexpr const char* themeColor = "themeColor";
inline constexpr const char* customTheme = "customTheme";
inline constexpr const char* presetTheme = "presetTheme";

} // namespace SettingKeys
