/*
 * Supplies interface wording in Chinese or English, chosen by the language that AppLocalizations
 * reports at the moment of the call. Callers either hand over both wordings themselves or give a
 * settings key, which is looked up in a fixed table whose entry then goes through the same choice.
 * Nothing here remembers the language, so a text fetched earlier keeps its old wording after a
 * switch and has to be fetched again.
 */
#include "l10n/account_texts.h"

#include "l10n/app_localizations.h"

#include <QHash>

// Both arguments must be null-terminated UTF-16, because no length is passed on and the conversion
// reads up to the terminator. The result is a QString with its own copy of the characters.
QString AccountTexts::pick(const char16_t* chinese, const char16_t* english) {
    return QString::fromUtf16(AppLocalizations::current().isChinese() ? chinese : english);
}

// Any language other than Chinese gives false, and pick() then falls to the English wording.
bool AccountTexts::isChinese() {
    return AppLocalizations::current().isChinese();
}

// With "settingsFontFamilyTitle" this gives "字体" in Chinese and "Font" otherwise. The match is
// exact and case-sensitive.
QString AccountTexts::settingText(const QString& key) {
    // Holds bare pointers without owning them; that works because the table fills them from string
    // literals, which live as long as the program.
    struct Text {
        const char16_t* chinese;
        const char16_t* english;
    };
    // Built on the first call and kept for later ones, so it stores both wordings rather than a
    // chosen one; otherwise the first language used would stick. Keys must stay unique, since a
    // repeated key would silently replace the earlier entry.
    static const QHash<QString, Text> texts{
        {QStringLiteral("settingsCategoryAppearance"), {u"界面", u"Appearance"}},
        {QStringLiteral("settingsCategoryNotifications"), {u"通知", u"Notifications"}},
        {QStringLiteral("settingsLanguageTitle"), {u"语言", u"Language"}},
        {QStringLiteral("settingsLanguageDesc"), {u"应用的语言", u"Language of the application"}},
        {QStringLiteral("settingsLanguageSystem"), {u"跟随系统", u"System Default"}},
        {QStringLiteral("settingsLanguageZh"), {u"简体中文", u"简体中文"}},
        {QStringLiteral("settingsLanguageEn"), {u"English", u"English"}},
        {QStringLiteral("settingsPresetThemeTitle"), {u"主题设置", u"Theme Preset"}},
        {QStringLiteral("settingsPresetThemeDesc"),
         {u"选择预设主题，背景、主色、字体同步切换",
          u"Select a theme preset to apply surface, primary and text styles"}},
        {QStringLiteral("settingsThemePureWhite"), {u"纯白色", u"Pure White"}},
        {QStringLiteral("settingsThemeDarkOrange"), {u"深橙色", u"Dark Orange"}},
        {QStringLiteral("settingsThemeRichBlack"), {u"富贵黑", u"Rich Black"}},
        {QStringLiteral("settingsFontFamilyTitle"), {u"字体", u"Font"}},
        {QStringLiteral("settingsFontFamilyDesc"), {u"应用使用的字体", u"Application font family"}},
        {QStringLiteral("settingsSendModeTitle"), {u"发送模式", u"Send Mode"}},
        {QStringLiteral("settingsSendModeDesc"),
         {u"发送使用的快捷键", u"Keyboard shortcut for sending messages"}},
        {QStringLiteral("settingsSendModeEnter"), {u"按 Enter 发送", u"Press Enter to send"}},
        {QStringLiteral("settingsSendModeCtrlEnter"), {u"按 Ctrl+Enter 发送", u"Press Ctrl+Enter to send"}},
        {QStringLiteral("settingsEnableMarkdownTitle"),
         {u"渲染Markdown/LaTeX内容", u"Render Markdown/LaTeX"}},
        {QStringLiteral("settingsEnableMarkdownDesc"),
         {u"将可渲染的Markdown/LaTeX文本进行渲染", u"Render Markdown and LaTeX formatted text"}},
        {QStringLiteral("settingsCardOpacityTitle"), {u"卡片不透明度", u"Card Opacity"}},
        {QStringLiteral("settingsCardOpacityDesc"),
         {u"调整卡片背景的不透明度", u"Adjust the opacity of card backgrounds"}},
        {QStringLiteral("settingsWindowOpacityTitle"), {u"窗口透明度", u"Window Transparency"}},
        {QStringLiteral("settingsWindowOpacityDesc"),
         {u"调整应用窗口的透明度（仅桌面平台）",
          u"Adjust the transparency of the application window (desktop only)"}},
        {QStringLiteral("settingsBackgroundImageTitle"), {u"背景图片", u"Background Image"}},
        {QStringLiteral("settingsBackgroundImageDesc"),
         {u"选择应用的背景图片", u"Select the application background image"}},
        {QStringLiteral("settingsSystemNotificationsTitle"), {u"接收通知提醒", u"Receive Notifications"}},
        {QStringLiteral("settingsSystemNotificationsDesc"),
         {u"收到私聊、群聊进行消息通知,在别的页面 / 列表页收到消息时，播放声音",
          u"Notify for private and group messages. Sound plays when receiving messages on other pages or "
          u"chat "
          u"list screens."}},
        {QStringLiteral("settingsNotificationSoundVolumeTitle"),
         {u"提示音音量", u"Notification Sound Volume"}},
        {QStringLiteral("settingsChatNotificationsTitle"), {u"对话通知", u"Chat Notifications"}},
        {QStringLiteral("settingsChatNotificationsDesc"),
         {u"配置私聊和群组的通知设置", u"Configure notification settings for private and group chats"}},
        {QStringLiteral("settingsPrivateChatTitle"), {u"私聊通知", u"Private Chat Notifications"}},
        {QStringLiteral("settingsGroupChatTitle"), {u"群组通知", u"Group Chat Notifications"}},
    };
    const auto found = texts.constFind(key);
    // An unknown key comes back unchanged, so a missing entry shows up as its raw key on screen
    // instead of as an empty label.
    return found == texts.cend() ? key : pick(found->chinese, found->english);
}
