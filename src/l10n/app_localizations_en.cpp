#include "l10n/app_localizations_en.h"

QString AppLocalizationsEn::appTitle() const {
    return QStringLiteral("Pelora");
}

QString AppLocalizationsEn::chatSendInvalidTargetId() const {
    return QStringLiteral("Send failed: invalid target ID");
}

QString AppLocalizationsEn::chatSendNotLoggedIn() const {
    return QStringLiteral("Send failed: not logged in");
}

QString AppLocalizationsEn::chatSendMemberMuted() const {
    return QStringLiteral("You are muted and cannot send messages");
}

QString AppLocalizationsEn::chatSendGroupMuted() const {
    return QStringLiteral("This group is muted, you cannot send messages");
}

QString AppLocalizationsEn::chatSensitiveWordRejectedTip() const {
    return QStringLiteral("Message contains prohibited content and was not sent");
}

QString AppLocalizationsEn::chatSendResendImpossibleRechoose() const {
    return QStringLiteral("This message cannot be resent directly, please reselect the file");
}

QString AppLocalizationsEn::chatSendResendFailedWithError(const QString& error) const {
    return QStringLiteral("Resend failed: ") + error;
}

QString AppLocalizationsEn::chatRecallFailed() const {
    return QStringLiteral("Recall failed, please try later");
}

QString AppLocalizationsEn::chatRecallFailedWithMessage(const QString& message) const {
    return QStringLiteral("Recall failed: ") + message;
}

QString AppLocalizationsEn::chatRecallTipYouRecalled() const {
    return QStringLiteral("You recalled a message");
}

QString AppLocalizationsEn::chatRecallTipPeerRecalled() const {
    return QStringLiteral("The other party recalled a message");
}

QString AppLocalizationsEn::chatDeleteFailed() const {
    return QStringLiteral("Delete failed");
}

QString AppLocalizationsEn::chatDeleteFailedWithMessage(const QString& message) const {
    return QStringLiteral("Delete failed: ") + message;
}

QString AppLocalizationsEn::chatDetailUnknownUser() const {
    return QStringLiteral("Unknown User");
}

QString AppLocalizationsEn::messageForwardFailed(const QString& error) const {
    return QStringLiteral("Forward failed: ") + error;
}

QString AppLocalizationsEn::messageModerationFailed(const QString& error) const {
    return QStringLiteral("Action failed: ") + error;
}

QString AppLocalizationsEn::groupMemberRemoveFailed(const QString& error) const {
    return QStringLiteral("Failed to remove member: ") + error;
}

QString AppLocalizationsEn::chatUploadMissingConfig() const {
    return QStringLiteral("Missing upload config, cannot send files/images/videos");
}

QString AppLocalizationsEn::chatUploadFileTooLarge(const QString& fileName, qint64 maxMb) const {
    return fileName + QStringLiteral(" exceeds size limit of %1MB, please choose a smaller file").arg(maxMb);
}

QString AppLocalizationsEn::avatarUploadConfigLoadFailed() const {
    return QStringLiteral("Failed to load upload settings, please try again");
}

QString AppLocalizationsEn::avatarUploadConfigMissingMaxSize() const {
    return QStringLiteral("Upload settings are missing a valid image size limit");
}

QString AppLocalizationsEn::avatarUploadFileTooLarge(qint64 maxMb) const {
    return QStringLiteral("File too large, maximum allowed is %1MB").arg(maxMb);
}

QString AppLocalizationsEn::avatarUploadMultipartMissing() const {
    return QStringLiteral("Server did not provide a usable multipart upload configuration");
}

QString AppLocalizationsEn::avatarUploadFailed() const {
    return QStringLiteral("Upload failed");
}

QString AppLocalizationsEn::avatarCropTitle() const {
    return QStringLiteral("Crop avatar");
}

QString AppLocalizationsEn::avatarUploadTitle() const {
    return QStringLiteral("Upload Avatar");
}

QString AppLocalizationsEn::chatListYesterday() const {
    return QStringLiteral("Yesterday");
}

QStringList AppLocalizationsEn::forwardedMediaPlaceholders() const {
    return {QStringLiteral("[Image]"), QStringLiteral("[Video]"), QStringLiteral("[Audio]"), QStringLiteral("[File]")};
}

QString AppLocalizationsEn::welcomeStartButton() const {
    return QStringLiteral("Get Started");
}

QString AppLocalizationsEn::mainTabCalls() const {
    return QStringLiteral("Calls");
}

QString AppLocalizationsEn::mainTabMessages() const {
    return QStringLiteral("Messages");
}

QString AppLocalizationsEn::mainTabLive() const {
    return QStringLiteral("Live");
}

QString AppLocalizationsEn::mainTabCommunity() const {
    return QStringLiteral("Community");
}

QString AppLocalizationsEn::mainTabSquare() const {
    return QStringLiteral("Square");
}

QString AppLocalizationsEn::mainTabMe() const {
    return QStringLiteral("Me");
}

// Composer: the input bar, its paste preview sheet.

QString AppLocalizationsEn::composerHint() const {
    return QStringLiteral("Type a message...");
}

QString AppLocalizationsEn::composerCancelReply() const {
    return QStringLiteral("Cancel");
}

QString AppLocalizationsEn::composerMore() const {
    return QStringLiteral("More");
}

QString AppLocalizationsEn::composerCollapse() const {
    return QStringLiteral("Collapse");
}

QString AppLocalizationsEn::composerNotVip() const {
    return QStringLiteral("You are not a VIP user");
}

QString AppLocalizationsEn::composerUploadBusy() const {
    return QStringLiteral("A file is currently being uploaded, please wait and try again");
}

QString AppLocalizationsEn::pastePreviewTitle() const {
    return QStringLiteral("Send pasted content");
}

QString AppLocalizationsEn::pastePreviewCancel() const {
    return QStringLiteral("Cancel");
}

QString AppLocalizationsEn::pastePreviewSend() const {
    return QStringLiteral("Send");
}

QString AppLocalizationsEn::pastePreviewUntitled() const {
    return QStringLiteral("Untitled file");
}
