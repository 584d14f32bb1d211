/*
 * Declares the Chinese set of texts as one implementation of the AppLocalizations interface.
 * Callers can work through the base type and get Chinese wording by virtual dispatch, without
 * knowing which set they hold. The class adds no data members of its own, and its text methods are
 * const, so fetching a text changes nothing here. Apart from the locale name, the wording lives in
 * the source file, so rewording a text does not touch this header.
 */
#pragma once

#include "l10n/app_localizations.h"

class AppLocalizationsZh final : public AppLocalizations {
public:
    // The language code, not a text for display.
    QString localeName() const override { return QStringLiteral("zh"); }
    // Marking each method override makes the compiler reject a name or signature that no longer
    // matches the base. Adding or changing a text therefore starts in the base class and is then
    // followed here.
    QString appTitle() const override;

    QString chatSendInvalidTargetId() const override;
    QString chatSendNotLoggedIn() const override;
    QString chatSendMemberMuted() const override;
    QString chatSendGroupMuted() const override;
    QString chatSensitiveWordRejectedTip() const override;
    QString chatSendResendImpossibleRechoose() const override;
    // Parameters called error or message are finished text, appended after a Chinese prefix. They
    // are not translated, trimmed or checked for being empty.
    QString chatSendResendFailedWithError(const QString& error) const override;
    QString chatRecallFailed() const override;
    QString chatRecallFailedWithMessage(const QString& message) const override;
    // The two recall tips differ only in who recalled the message, so the caller must know which
    // side acted before choosing one.
    QString chatRecallTipYouRecalled() const override;
    QString chatRecallTipPeerRecalled() const override;
    QString chatDeleteFailed() const override;
    QString chatDeleteFailedWithMessage(const QString& message) const override;
    QString chatDetailUnknownUser() const override;
    QString messageForwardFailed(const QString& error) const override;
    QString messageModerationFailed(const QString& error) const override;
    QString groupMemberRemoveFailed(const QString& error) const override;
    QString chatUploadMissingConfig() const override;
    // The name comes first in the sentence and the limit later. The limit is in megabytes, not
    // bytes.
    QString chatUploadFileTooLarge(const QString& fileName, qint64 maxMb) const override;
    QString avatarUploadConfigLoadFailed() const override;
    QString avatarUploadConfigMissingMaxSize() const override;
    QString avatarUploadFileTooLarge(qint64 maxMb) const override;
    QString avatarUploadMultipartMissing() const override;
    QString avatarUploadFailed() const override;
    QString avatarCropTitle() const override;
    QString avatarUploadTitle() const override;
    QString chatListYesterday() const override;
    // Returns a list built anew on each call, so a caller may change its copy without affecting
    // others.
    QStringList forwardedMediaPlaceholders() const override;
    QString welcomeStartButton() const override;
    QString mainTabCalls() const override;
    QString mainTabMessages() const override;
    QString mainTabLive() const override;
    QString mainTabCommunity() const override;
    QString mainTabSquare() const override;
    QString mainTabMe() const override;

    // The open conversation.
    QString chatDetailGroupChat() const override;
    QString chatDialogCancel() const override;
    QString chatKickMemberTitle() const override;
    // Pass the bare name: the method adds the corner quotes itself, so a name that is already
    // quoted would appear quoted twice. The mute and unmute bodies work the same way.
    QString chatKickMemberBody(const QString& name) const override;
    QString chatKickMemberConfirm() const override;
    QString chatMuteMemberTitle() const override;
    QString chatMuteMemberBody(const QString& name) const override;
    QString chatMuteMemberConfirm() const override;
    QString chatUnmuteMemberTitle() const override;
    QString chatUnmuteMemberBody(const QString& name) const override;
    QString chatUnmuteMemberConfirm() const override;
    QString chatRecallTitle() const override;
    QString chatRecallBody() const override;
    QString chatRecallConfirm() const override;
    QString chatDeleteTitle() const override;
    QString chatDeleteBody() const override;
    QString chatDeleteConfirm() const override;
    // The method name mentions the transport, but the text speaks only of the network
    // reconnecting.
    QString chatSignalRReconnectingHint() const override;
    // The square.
    QString squareTitle() const override;
    QString squareMyPosts() const override;
    QString squarePost() const override;
    QString squareTabForYou() const override;
    QString squareTabFriends() const override;
    QString squareTagAll() const override;
    QString squareEmptyFeed() const override;
    QString squareEmptyMine() const override;
    QString squareUser() const override;
    // Message rows, bubbles and the message menu.
    QString messageSending() const override;
    QString messageResend() const override;
    QString messageMenuCopy() const override;
    QString messageMenuReply() const override;
    QString messageMenuForward() const override;
    QString messageMenuSelect() const override;
    QString messageMenuMute() const override;
    QString messageMenuUnmute() const override;
    QString messageMenuRemove() const override;
    QString messageMenuSaveAs() const override;
    QString messageMenuRecall() const override;
    QString messageMenuDelete() const override;
    QString messageCopied() const override;
    QString messageSaveDownloadFailed() const override;
    QString messageSaveSourceMissing() const override;
    // Takes a whole number of percent, not a fraction: half done is 50, not 0.5.
    QString messageUploading(int percent) const override;
    QString messageSavedTo(const QString& path) const override;
    // For a failure with a reason at hand. The two fixed cases, a failed download and a missing
    // source file, have their own methods above.
    QString messageSaveFailed(const QString& error) const override;
    // Composer: the input bar, its paste preview sheet.
    QString composerHint() const override;
    QString composerCancelReply() const override;
    QString composerMore() const override;
    QString composerCollapse() const override;
    QString composerNotVip() const override;
    QString composerUploadBusy() const override;
    QString pastePreviewTitle() const override;
    QString pastePreviewCancel() const override;
    QString pastePreviewSend() const override;
    QString pastePreviewUntitled() const override;
};
