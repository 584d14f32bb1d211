#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>

// The user-visible texts in one language: one accessor per text, one function per text with a placeholder
// (the argument follows a fixed prefix). The sets are constant and live for the whole process.
class AppLocalizations {
public:
    virtual ~AppLocalizations() = default;

    // "en" or "zh".
    virtual QString localeName() const = 0;
    bool isChinese() const { return localeName() == u"zh"; }
    // `chinese` or `english`, as the current language is.
    static QString pick(const char16_t* chinese, const char16_t* english) {
        return QString::fromUtf16(current().isChinese() ? chinese : english);
    }

    // The application title given to the system (the custom title bar always shows "Pelora").
    virtual QString appTitle() const = 0;

    virtual QString chatSendInvalidTargetId() const = 0;
    virtual QString chatSendNotLoggedIn() const = 0;
    virtual QString chatSendMemberMuted() const = 0;
    virtual QString chatSendGroupMuted() const = 0;
    virtual QString chatSensitiveWordRejectedTip() const = 0;
    virtual QString chatSendResendImpossibleRechoose() const = 0;
    virtual QString chatSendResendFailedWithError(const QString& error) const = 0;
    virtual QString chatRecallFailed() const = 0;
    virtual QString chatRecallFailedWithMessage(const QString& message) const = 0;
    virtual QString chatRecallTipYouRecalled() const = 0;
    virtual QString chatRecallTipPeerRecalled() const = 0;
    virtual QString chatDeleteFailed() const = 0;
    virtual QString chatDeleteFailedWithMessage(const QString& message) const = 0;
    virtual QString chatDetailUnknownUser() const = 0;
    virtual QString messageForwardFailed(const QString& error) const = 0;
    virtual QString messageModerationFailed(const QString& error) const = 0;
    virtual QString groupMemberRemoveFailed(const QString& error) const = 0;
    // Media sending refused before any upload: no usable upload configuration, or a file above its kind's
    // limit (`fileName` as shown, the limit in whole MiB).
    virtual QString chatUploadMissingConfig() const = 0;
    virtual QString chatUploadFileTooLarge(const QString& fileName, qint64 maxMb) const = 0;
    // Why an avatar upload did not start or did not finish (`maxMb`: the image limit in whole MiB).
    virtual QString avatarUploadConfigLoadFailed() const = 0;
    virtual QString avatarUploadConfigMissingMaxSize() const = 0;
    virtual QString avatarUploadFileTooLarge(qint64 maxMb) const = 0;
    virtual QString avatarUploadMultipartMissing() const = 0;
    virtual QString avatarUploadFailed() const = 0;
    // Titles of the avatar crop confirmation its callers pass.
    virtual QString avatarCropTitle() const = 0;
    virtual QString avatarUploadTitle() const = 0;
    // The chat list's time of a message sent the day before.
    virtual QString chatListYesterday() const = 0;
    // The preview texts that stand for a forwarded picture, video, audio clip or file.
    virtual QStringList forwardedMediaPlaceholders() const = 0;
    // The welcome page's start button.
    virtual QString welcomeStartButton() const = 0;
    // Labels of the main page's tabs.
    virtual QString mainTabCalls() const = 0;
    virtual QString mainTabMessages() const = 0;
    virtual QString mainTabLive() const = 0;
    virtual QString mainTabCommunity() const = 0;
    virtual QString mainTabSquare() const = 0;
    virtual QString mainTabMe() const = 0;

    // The open conversation: its placeholder group name, confirmations (kick, mute, unmute, recall,
    // delete; a member's name goes in as plain text) and the reconnecting notice.
    virtual QString chatDetailGroupChat() const = 0;
    virtual QString chatDialogCancel() const = 0;
    virtual QString chatKickMemberTitle() const = 0;
    virtual QString chatKickMemberBody(const QString& name) const = 0;
    virtual QString chatKickMemberConfirm() const = 0;
    virtual QString chatMuteMemberTitle() const = 0;
    virtual QString chatMuteMemberBody(const QString& name) const = 0;
    virtual QString chatMuteMemberConfirm() const = 0;
    virtual QString chatUnmuteMemberTitle() const = 0;
    virtual QString chatUnmuteMemberBody(const QString& name) const = 0;
    virtual QString chatUnmuteMemberConfirm() const = 0;
    virtual QString chatRecallTitle() const = 0;
    virtual QString chatRecallBody() const = 0;
    virtual QString chatRecallConfirm() const = 0;
    virtual QString chatDeleteTitle() const = 0;
    virtual QString chatDeleteBody() const = 0;
    virtual QString chatDeleteConfirm() const = 0;
    virtual QString chatSignalRReconnectingHint() const = 0;
    // The square: feed screen, my posts, cards.
    virtual QString squareTitle() const = 0;
    virtual QString squareMyPosts() const = 0;
    virtual QString squarePost() const = 0;
    virtual QString squareTabForYou() const = 0;
    virtual QString squareTabFriends() const = 0;
    virtual QString squareTagAll() const = 0;
    virtual QString squareEmptyFeed() const = 0;
    virtual QString squareEmptyMine() const = 0;
    virtual QString squareUser() const = 0;
    // Message rows, bubbles and the message menu.
    virtual QString messageSending() const = 0;
    virtual QString messageUploading(int percent) const = 0;
    virtual QString messageResend() const = 0;
    virtual QString messageMenuCopy() const = 0;
    virtual QString messageMenuReply() const = 0;
    virtual QString messageMenuForward() const = 0;
    virtual QString messageMenuSelect() const = 0;
    virtual QString messageMenuMute() const = 0;
    virtual QString messageMenuUnmute() const = 0;
    virtual QString messageMenuRemove() const = 0;
    virtual QString messageMenuSaveAs() const = 0;
    virtual QString messageMenuRecall() const = 0;
    virtual QString messageMenuDelete() const = 0;
    virtual QString messageCopied() const = 0;
    virtual QString messageSavedTo(const QString& path) const = 0;
    virtual QString messageSaveFailed(const QString& error) const = 0;
    virtual QString messageSaveDownloadFailed() const = 0;
    virtual QString messageSaveSourceMissing() const = 0;

    // Texts shown in Chinese whatever the language.
    // Window buttons of the custom title bar.
    static constexpr QStringView windowMinimizeTooltip = u"最小化";
    static constexpr QStringView windowMaximizeTooltip = u"最大化";
    static constexpr QStringView windowRestoreTooltip = u"还原";
    static constexpr QStringView windowCloseTooltip = u"关闭";
    // The add-to-home-screen guide: the title (also the bold last word of step 2), the intro, and the
    // texts around the share and add-box icons.
    static constexpr QStringView iosPwaGuideAddToHomeScreen = u"添加到主屏幕";
    static constexpr QStringView iosPwaGuideIntro = u"为了更好的体验，请按以下步骤操作：";
    static constexpr QStringView iosPwaGuideStep1Prefix = u"1. 点击浏览器底部的";
    static constexpr QStringView iosPwaGuideStep1Suffix = u"按钮";
    static constexpr QStringView iosPwaGuideStep2Prefix = u"2. 向下滑动并选择";
    // The avatar crop confirmation: its text, its buttons, and the title for a community's icon.
    static constexpr QStringView avatarCropHint = u"桌面端将按居中正方形裁剪，确认后用作头像。";
    static constexpr QStringView avatarCropCancel = u"取消";
    static constexpr QStringView avatarCropUse = u"使用";
    static constexpr QStringView communityIconCropTitle = u"裁剪社群图标";

    // "en", "zh", in this order.
    static QStringList supportedLocales();
    // True when the locale's language (as Qt normalises it: "zh-TW" is Chinese, "iw" is Hebrew) is English
    // or Chinese; country and script do not matter.
    static bool isSupported(const QString& localeName);
    // The set of a locale's language; English for an unsupported one.
    static const AppLocalizations& forLanguage(const QString& localeName);
    // The set for the "language" setting: "zh" or "en" forces that language; otherwise the first of the
    // system's preferred languages that is supported, else English.
    static const AppLocalizations& forSetting(const QString& languageSetting,
                                              const QStringList& preferredLanguages);

    // The active set: follows the "language" setting at once and, for "system", the system's preferred
    // languages (looked up again whenever a setting changes).
    static const AppLocalizations& current();
    // Stands in for the system's preferred languages; nullopt goes back to the real ones.
    static void setSystemLanguagesForTests(std::optional<QStringList> languages);

    // Composer: the input bar, its paste preview sheet.
    virtual QString composerHint() const = 0;
    virtual QString composerCancelReply() const = 0;
    virtual QString composerMore() const = 0;
    virtual QString composerCollapse() const = 0;
    virtual QString composerNotVip() const = 0;
    virtual QString composerUploadBusy() const = 0;
    virtual QString pastePreviewTitle() const = 0;
    virtual QString pastePreviewCancel() const = 0;
    virtual QString pastePreviewSend() const = 0;
    virtual QString pastePreviewUntitled() const = 0;
    // Texts of the composer shown in Chinese whatever the language: the feature grid's labels, the reply
    // line's prefix and placeholders, the emoji panel's section titles.
    static constexpr QStringView composerGridCamera = u"拍摄";
    static constexpr QStringView composerGridAlbum = u"相册";
    static constexpr QStringView composerGridFile = u"文件";
    static constexpr QStringView composerGridVideoCall = u"视频通话";
    static constexpr QStringView composerGridVoiceCall = u"语音通话";
    static constexpr QStringView composerGridLocation = u"位置";
    static constexpr QStringView composerGridGift = u"礼物";
    static constexpr QStringView composerGridRedPacket = u"红包";
    static constexpr QStringView composerGridSmartReply = u"智能回复";
    static constexpr QStringView composerReplyPrefix = u"回复 ";
    static constexpr QStringView composerReplyImage = u"[图片]";
    static constexpr QStringView composerReplyVideo = u"[视频]";
    static constexpr QStringView composerReplyAudio = u"[音频]";
    static constexpr QStringView composerReplyFile = u"[文件]";
    static constexpr QStringView emojiPanelRecentTitle = u"最近使用";
    static constexpr QStringView emojiPanelAllTitle = u"全部表情";
};
