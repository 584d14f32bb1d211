/*
 * Supplies the wording of the account, settings and cache screens, with the Chinese and English
 * form of a text side by side at its accessor. Nothing is stored: a call asks pick() for the form
 * that fits the language at that moment, so a string a screen keeps does not follow a later
 * language change and has to be fetched again. Texts around a value are joined from pieces picked
 * one by one, while clearedMessages() branches on isChinese() because its English noun depends on
 * the count.
 */
#pragma once

#include "l10n/counted_noun.h"

#include <QString>

// The texts of the account section in the active language (AppLocalizations::current()). Texts shown in
// Chinese whatever the language are plain constants at their screen.
class AccountTexts {
public:
    // Chinese when the active set is the Chinese one, else English.
    static QString pick(const char16_t* chinese, const char16_t* english);
    // Lets a text branch as a whole where its two languages are built differently, as in
    // clearedMessages().
    static bool isChinese();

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
    // Both forms can be followed directly by the example: the English one ends in a space, the
    // Chinese one in a full-width colon.
    static QString customFontHintPrefix() { return pick(u"例如：", u"e.g. "); }

    // Cache management.
    static QString localHistory() { return pick(u"本地聊天记录", u"Local Chat History"); }
    static QString localRetention() { return pick(u"本地消息保留", u"Local Message Retention"); }
    static QString noAutoClean() { return pick(u"不自动清理", u"Do not auto-clean"); }
    // The spaces around the number belong to the picked pieces: 30 gives "Keep 30 days" or "保留 30
    // 天".
    static QString keepDays(int days) {
        return pick(u"保留 ", u"Keep ") + QString::number(days) + pick(u" 天", u" days");
    }
    static QString clearAllHistory() { return pick(u"清空本地聊天记录", u"Clear All Local Chat History"); }
    static QString cacheFiles() { return pick(u"缓存文件", u"Cache Files"); }
    static QString cacheCapacity() { return pick(u"缓存容量上限", u"Cache Capacity Limit"); }
    // The unit, default and maximum are fixed words in both forms, not read from a setting, so a
    // change of the limits must be repeated here twice.
    static QString cacheCapacityHint() {
        return pick(u"每 1GB 为一个单位，默认 5GB，最大 10GB", u"Each 1GB is a unit, default 5GB, max 10GB");
    }
    static QString usedSpace() { return pick(u"已用空间", u"Used Space"); }
    static QString clearGroupFolder() { return pick(u"清空群聊缓存文件夹", u"Clear Group Cache Folder"); }
    static QString clearDirectFolder() {
        return pick(u"清空私聊缓存文件夹", u"Clear Direct Chat Cache Folder");
    }
    static QString groupFolder() { return pick(u"群聊缓存文件夹", u"Group Cache Folder"); }
    static QString directFolder() { return pick(u"私聊缓存文件夹", u"Direct Chat Cache Folder"); }
    static QString confirmClear() { return pick(u"确认清空", u"Confirm Clear"); }
    // The name goes in unchanged and must already be in the active language: "Cache Files" gives
    // "Are you sure you want to clear Cache Files?".
    static QString confirmClearBody(const QString& name) {
        return pick(u"确定要清空 ", u"Are you sure you want to clear ") + name + pick(u" 吗？", u"?");
    }
    static QString clearAction() { return pick(u"清除", u"Clear"); }
    static QString scopeCleared(const QString& name) { return name + pick(u" 已清空", u" cleared"); }
    // The error is appended untranslated; an empty one leaves the text ending after its colon.
    static QString clearFailed(const QString& error) {
        return pick(u"清空失败：", u"Clear failed: ") + error;
    }
    static QString clearAllBody() {
        return pick(
            u"将删除本机全部本地聊天记录，并清理本地媒体文件。",
            u"All local chat history on this device will be deleted, and local media files will be cleared.");
    }
    static QString cleanFailed(const QString& error) {
        return pick(u"清理失败：", u"Clean failed: ") + error;
    }
    // Chinese uses one wording for every number, so 3 gives "已清空 3 条本地消息"; English passes both the
    // singular and the plural noun to countedNoun() along with the count.
    static QString clearedMessages(qint64 count) {
        return isChinese()
                   ? QStringLiteral("已清空 ") + QString::number(count) + QStringLiteral(" 条本地消息")
                   : QStringLiteral("Cleared ") + countedNoun(count, QStringLiteral("local message"),
                                                              QStringLiteral("local messages"));
    }
    static QString noLocalHistory() { return pick(u"本地暂无聊天记录", u"No local chat history to clear"); }
};
