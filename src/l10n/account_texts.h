#pragma once

#include <QString>

// The texts of the account section in the active language (AppLocalizations::current()). Texts shown in
// Chinese whatever the language are plain constants at their screen.
class AccountTexts {
public:
    // Chinese when the active set is the Chinese one, else English.
    static QString pick(const char16_t* chinese, const char16_t* english);

    // Account tab.
    static QString appSettings() { return pick(u"应用设置", u"App Settings"); }
    static QString updateProfile() { return pick(u"编辑个人资料", u"Update Your Profile"); }
    static QString changeAvatar() { return pick(u"更换头像", u"Change Avatar"); }
    static QString changePassword() { return pick(u"修改密码", u"Change Password"); }
    static QString friendRequests() { return pick(u"好友请求", u"Friend Requests"); }
    static QString versionUpgrade() { return pick(u"版本升级", u"Version Upgrade"); }
    static QString cacheManagement() { return pick(u"缓存管理", u"Cache Management"); }
    static QString about() { return pick(u"关于", u"About"); }
    static QString logout() { return pick(u"退出登录", u"Logout"); }
    static QString logoutQuestion() {
        return pick(u"确定要退出登录吗？", u"Are you sure you want to logout?");
    }
    static QString cancel() { return pick(u"取消", u"Cancel"); }
    static QString noSignature() { return pick(u"暂无签名", u"No signature"); }

    // Settings screen: the text of a key of the settings table, or the key itself when it has none.
    static QString settingText(const QString& key);
    static QString settingsTitle() { return pick(u"设置", u"Settings"); }
    static QString noSettings() { return pick(u"设置暂无", u"No settings"); }
    static QString fontSystemDefault() { return pick(u"系统默认", u"System Default"); }
    static QString fontHarmonyDefault() {
        return pick(u"HarmonyOS Sans SC (默认,推荐)", u"HarmonyOS Sans SC (Default, Recommended)");
    }
    static QString fontCustom() { return pick(u"自定义", u"Custom"); }
    static QString customFont() { return pick(u"自定义字体", u"Custom font"); }
    static QString customFontHelp() {
        return pick(u"输入要使用的系统字体名称", u"Enter the name of the system font to use");
    }
    static QString customFontHintPrefix() { return pick(u"例如：", u"e.g. "); }
};
