/*
 * Gives the interface texts their English wording. AppLocalizations hands this set out when
 * English is active or when no supported language is found. The functions keep no state and depend
 * on nothing but their arguments, so they can be called in any order. Text from a caller, such as
 * a name, path or error, is joined with + and is never scanned for place markers; %1 is used only
 * for size limits, inside literals written here.
 */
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

// Speaks of the user's own mute; chatSendGroupMuted() covers a mute of the whole group, so the two
// reasons stay distinct on screen.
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

// The prefix brings its own colon and space, and the error follows unchanged in whatever language
// it arrives. The other texts here that end in an error or message are built the same way.
QString AppLocalizationsEn::chatSendResendFailedWithError(const QString& error) const {
    return QStringLiteral("Resend failed: ") + error;
}

// A complete sentence that needs no reason. chatRecallFailedWithMessage() with an empty message
// would instead end at "Recall failed: ".
QString AppLocalizationsEn::chatRecallFailed() const {
    return QStringLiteral("Recall failed, please try later");
}

QString AppLocalizationsEn::chatRecallFailedWithMessage(const QString& message) const {
    return QStringLiteral("Recall failed: ") + message;
}

QString AppLocalizationsEn::chatRecallTipYouRecalled() const {
    return QStringLiteral("You recalled a message");
}

// Names nobody, so it needs no argument; the user's own recall has its text in
// chatRecallTipYouRecalled().
QString AppLocalizationsEn::chatRecallTipPeerRecalled() const {
    return QStringLiteral("The other party recalled a message");
}

QString AppLocalizationsEn::chatDeleteFailed() const {
    return QStringLiteral("Delete failed");
}

// An empty message leaves "Delete failed: " with nothing after it; chatDeleteFailed() is the
// wording that stands alone.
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
    // The call to arg() binds tighter than +, so it fills only the literal and the file name is
    // added untouched. With "plan%1.pdf" and 20 the result starts "plan%1.pdf exceeds size limit
    // of 20MB". Running arg() over the joined text would put the number into the name as well.
    return fileName + QStringLiteral(" exceeds size limit of %1MB, please choose a smaller file").arg(maxMb);
}

QString AppLocalizationsEn::avatarUploadConfigLoadFailed() const {
    return QStringLiteral("Failed to load upload settings, please try again");
}

// Differs from avatarUploadConfigLoadFailed(): there the settings could not be loaded, here they
// lack a valid limit, so there is no number to give avatarUploadFileTooLarge().
QString AppLocalizationsEn::avatarUploadConfigMissingMaxSize() const {
    return QStringLiteral("Upload settings are missing a valid image size limit");
}

QString AppLocalizationsEn::avatarUploadFileTooLarge(qint64 maxMb) const {
    // %1 writes plain digits without group separators: 10 gives "maximum allowed is 10MB" and 1024
    // gives "1024MB". The unit is part of the literal, so the caller passes whole MiB, not bytes.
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
    // The brackets belong to the texts, and the order is picture, video, audio, file. A text
    // compared with these must match them exactly, brackets and capitals included.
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

// The open conversation.

QString AppLocalizationsEn::chatDetailGroupChat() const {
    return QStringLiteral("Group Chat");
}

// The word is the same as in composerCancelReply() and pastePreviewCancel(), but each has its own
// accessor so that one place can be reworded without touching the others.
QString AppLocalizationsEn::chatDialogCancel() const {
    return QStringLiteral("Cancel");
}

QString AppLocalizationsEn::chatKickMemberTitle() const {
    return QStringLiteral("Remove from group");
}

// The quotation marks come from the two literals, so the name is passed without any: Ann gives
// Remove "Ann" from this group? A quotation mark or %1 inside the name is shown as it is.
QString AppLocalizationsEn::chatKickMemberBody(const QString& name) const {
    return QStringLiteral("Remove \"") + name + QStringLiteral("\" from this group?");
}

QString AppLocalizationsEn::chatKickMemberConfirm() const {
    return QStringLiteral("Remove");
}

QString AppLocalizationsEn::chatMuteMemberTitle() const {
    return QStringLiteral("Mute member");
}

// Built like chatKickMemberBody(), but the closing literal holds only the quotation mark and the
// question mark: Ann gives Mute "Ann"?
QString AppLocalizationsEn::chatMuteMemberBody(const QString& name) const {
    return QStringLiteral("Mute \"") + name + QStringLiteral("\"?");
}

QString AppLocalizationsEn::chatMuteMemberConfirm() const {
    return QStringLiteral("Mute");
}

QString AppLocalizationsEn::chatUnmuteMemberTitle() const {
    return QStringLiteral("Unmute member");
}

// Keeps the shape of chatMuteMemberBody(), so a change to the quoting of names should be made in
// both and in chatKickMemberBody().
QString AppLocalizationsEn::chatUnmuteMemberBody(const QString& name) const {
    return QStringLiteral("Unmute \"") + name + QStringLiteral("\"?");
}

QString AppLocalizationsEn::chatUnmuteMemberConfirm() const {
    return QStringLiteral("Unmute");
}

QString AppLocalizationsEn::chatRecallTitle() const {
    return QStringLiteral("Recall message");
}

QString AppLocalizationsEn::chatRecallBody() const {
    return QStringLiteral("Recall this message? The other party will see a recalled notice.");
}

QString AppLocalizationsEn::chatRecallConfirm() const {
    return QStringLiteral("Recall");
}

QString AppLocalizationsEn::chatDeleteTitle() const {
    return QStringLiteral("Delete message");
}

QString AppLocalizationsEn::chatDeleteBody() const {
    return QStringLiteral("Are you sure you want to delete this message?");
}

QString AppLocalizationsEn::chatDeleteConfirm() const {
    return QStringLiteral("Delete");
}

QString AppLocalizationsEn::chatSignalRReconnectingHint() const {
    // Ends in three plain full stops, as messageSending() and composerHint() do, not in the single
    // ellipsis character.
    return QStringLiteral("Reconnecting to server, please wait...");
}

// The square.

QString AppLocalizationsEn::squareTitle() const {
    return QStringLiteral("Square");
}

QString AppLocalizationsEn::squareMyPosts() const {
    return QStringLiteral("My posts");
}

QString AppLocalizationsEn::squarePost() const {
    return QStringLiteral("Post");
}

QString AppLocalizationsEn::squareTabForYou() const {
    return QStringLiteral("For You");
}

QString AppLocalizationsEn::squareTabFriends() const {
    return QStringLiteral("Friends");
}

QString AppLocalizationsEn::squareTagAll() const {
    return QStringLiteral("All");
}

QString AppLocalizationsEn::squareEmptyFeed() const {
    return QStringLiteral("No posts yet. Be the first to share!");
}

QString AppLocalizationsEn::squareEmptyMine() const {
    return QStringLiteral("You haven't posted anything yet");
}

QString AppLocalizationsEn::squareUser() const {
    return QStringLiteral("User");
}

// Message rows, bubbles and the message menu.

QString AppLocalizationsEn::messageSending() const {
    return QStringLiteral("Sending...");
}

QString AppLocalizationsEn::messageResend() const {
    return QStringLiteral("Resend");
}

QString AppLocalizationsEn::messageMenuCopy() const {
    return QStringLiteral("Copy");
}

QString AppLocalizationsEn::messageMenuReply() const {
    return QStringLiteral("Reply");
}

QString AppLocalizationsEn::messageMenuForward() const {
    return QStringLiteral("Forward");
}

QString AppLocalizationsEn::messageMenuSelect() const {
    return QStringLiteral("Select");
}

QString AppLocalizationsEn::messageMenuMute() const {
    return QStringLiteral("Mute");
}

QString AppLocalizationsEn::messageMenuUnmute() const {
    return QStringLiteral("Unmute");
}

// Opens the removal that chatKickMemberTitle() and chatKickMemberConfirm() word for the dialog, so
// the verb should stay the same in all three.
QString AppLocalizationsEn::messageMenuRemove() const {
    return QStringLiteral("Remove");
}

QString AppLocalizationsEn::messageMenuSaveAs() const {
    return QStringLiteral("Save As");
}

QString AppLocalizationsEn::messageMenuRecall() const {
    return QStringLiteral("Recall");
}

QString AppLocalizationsEn::messageMenuDelete() const {
    return QStringLiteral("Delete");
}

QString AppLocalizationsEn::messageCopied() const {
    return QStringLiteral("Copied");
}

// Carries the same "Save failed: " opening as messageSaveFailed() but with a fixed reason, so no
// error text is needed. The opening is written out in both places and has to be changed in both.
QString AppLocalizationsEn::messageSaveDownloadFailed() const {
    return QStringLiteral("Save failed: file download failed");
}

QString AppLocalizationsEn::messageSaveSourceMissing() const {
    return QStringLiteral("Source file does not exist");
}

QString AppLocalizationsEn::messageUploading(int percent) const {
    // The number is neither limited nor rounded here: 45 gives "Uploading 45%", and a value
    // outside 0 to 100 would be shown as passed. The percent sign is added as a single character
    // after the number, so no place marker is involved.
    return QStringLiteral("Uploading ") + QString::number(percent) + QLatin1Char('%');
}

// The path is shown exactly as passed, with its separators unchanged, so a caller that wants the
// platform's own form converts it first.
QString AppLocalizationsEn::messageSavedTo(const QString& path) const {
    return QStringLiteral("Saved to: ") + path;
}

QString AppLocalizationsEn::messageSaveFailed(const QString& error) const {
    return QStringLiteral("Save failed: ") + error;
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

// Asks the user to try again later, since the text itself promises no queueing of the refused
// file.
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

// Stands where a pasted file has no name to show; it is a label in the active language, not a file
// name with an extension.
QString AppLocalizationsEn::pastePreviewUntitled() const {
    return QStringLiteral("Untitled file");
}
