#pragma once

#include <QString>

class AppLocalizations;

// Texts of the group pages that the shared localisation tables do not carry, in the language of the set the
// caller holds.
namespace GroupTexts {

// The friend picker.
QString inviteTitle(const AppLocalizations& l10n);
// "Confirm(3)": the count right after the word.
QString inviteConfirm(const AppLocalizations& l10n, int count);
QString inviteNoFriends(const AppLocalizations& l10n);
// Chinese in every language.
QString inviteFailed(const QString& detail);

// The group settings page.
QString settingsTitle(const AppLocalizations& l10n);
// The app bar's second line for a community's group of `groupKind`; Chinese in every language.
QString communityGroupSubtitle(int groupKind);
QString memberSearchHint(const AppLocalizations& l10n);
// Chinese in every language.
QString noMatchingMember();
QString moreMembers(const AppLocalizations& l10n);
// "85 名群成员"; with a query "3 / 85 名群成员".
QString memberCount(const AppLocalizations& l10n, int total);
QString memberCount(const AppLocalizations& l10n, int matched, int total);
QString addMember(const AppLocalizations& l10n);
QString confirmTitle(const AppLocalizations& l10n);
QString cancel(const AppLocalizations& l10n);
QString confirm(const AppLocalizations& l10n);
QString save(const AppLocalizations& l10n);
// Names the member about to be removed.
QString removeMemberQuestion(const AppLocalizations& l10n, const QString& name);
// A refused removal: the service's own words when it gave any (in its language, with no prefix in
// another), else the failure in the user's language.
QString removeMemberFailed(const AppLocalizations& l10n, const QString& serviceMessage);
QString leaveGroupQuestion(const AppLocalizations& l10n);
QString disbandGroupQuestion(const AppLocalizations& l10n);
QString announcementTitle(const AppLocalizations& l10n);
QString announcementHint(const AppLocalizations& l10n);
QString groupNameTitle(const AppLocalizations& l10n);
QString groupNameHint(const AppLocalizations& l10n);
QString groupNicknameTitle(const AppLocalizations& l10n);
QString groupNicknameHint(const AppLocalizations& l10n);
QString disbandGroup(const AppLocalizations& l10n);
QString leaveGroup(const AppLocalizations& l10n);
// The failures below end with the service's message, which may be empty.
QString announcementSaveFailed(const AppLocalizations& l10n, const QString& detail);
QString updateFailed(const AppLocalizations& l10n, const QString& detail);
QString loadFailed(const AppLocalizations& l10n, const QString& detail);
QString leaveFailed(const AppLocalizations& l10n, const QString& detail);
QString disbandFailed(const AppLocalizations& l10n, const QString& detail);

// The group creation form.
QString createTitle(const AppLocalizations& l10n);
QString nameLabel(const AppLocalizations& l10n);
QString descriptionLabel(const AppLocalizations& l10n);
QString required(const AppLocalizations& l10n);
QString uploadAvatar(const AppLocalizations& l10n);
QString uploading(const AppLocalizations& l10n);
QString cropAvatarTitle(const AppLocalizations& l10n);
QString avatarUploaded(const AppLocalizations& l10n);
QString inviteMembers(const AppLocalizations& l10n);
// "已选 3" / "Selected 3".
QString selectedCount(const AppLocalizations& l10n, int count);
QString submit(const AppLocalizations& l10n);
QString submitting(const AppLocalizations& l10n);
QString createFailed(const AppLocalizations& l10n);
QString createdSuccessfully(const AppLocalizations& l10n);

// The settings page's manager tools.
QString qrRowTitle(const AppLocalizations& l10n);
QString adminsRowTitle(const AppLocalizations& l10n);
QString clearMessages(const AppLocalizations& l10n);
QString clearMessagesQuestion(const AppLocalizations& l10n);
QString messagesCleared(const AppLocalizations& l10n);
// A full-width colon in Chinese, then the detail.
QString clearMessagesFailed(const AppLocalizations& l10n, const QString& detail);
QString doNotDisturb(const AppLocalizations& l10n);
QString stickyChat(const AppLocalizations& l10n);
QString groupMute(const AppLocalizations& l10n);
QString forbidAddingFriends(const AppLocalizations& l10n);
QString pinFailed(const AppLocalizations& l10n, const QString& detail);

// The join-code card.
QString qrValidity(const AppLocalizations& l10n, int minutes);
QString qrGenerating(const AppLocalizations& l10n);
QString qrRetry(const AppLocalizations& l10n);
QString qrCaption(const AppLocalizations& l10n);
QString qrReset(const AppLocalizations& l10n);
QString qrDownload(const AppLocalizations& l10n);
QString qrInvalidGroupId(const AppLocalizations& l10n);
QString qrFetchFailed(const AppLocalizations& l10n);
QString qrNetworkError(const AppLocalizations& l10n);
QString qrResetTitle(const AppLocalizations& l10n);
QString qrResetQuestion(const AppLocalizations& l10n);
QString qrResetConfirm(const AppLocalizations& l10n);
QString qrResetDone(const AppLocalizations& l10n);
QString qrResetFailed(const AppLocalizations& l10n);
QString qrSavedTo(const AppLocalizations& l10n, const QString& path);
QString qrSaveFailed(const AppLocalizations& l10n);

// The scanner.
QString scanTitle(const AppLocalizations& l10n);
QString scanTorch(const AppLocalizations& l10n);
QString scanSwitchCamera(const AppLocalizations& l10n);
QString scanGallery(const AppLocalizations& l10n);
// Chinese in every language.
QString scanNoCamera();
QString scanHint(const AppLocalizations& l10n);
QString scanJoining(const AppLocalizations& l10n);
QString scanInvalidCode(const AppLocalizations& l10n);
QString scanAlreadyIn(const AppLocalizations& l10n);
QString scanJoined(const AppLocalizations& l10n);
QString scanNoCodeInPicture(const AppLocalizations& l10n);
QString scanReadFailed(const AppLocalizations& l10n);

// The group's admins: the list and the page that appoints them.
QString adminListTitle(const AppLocalizations& l10n);
QString noAdmins(const AppLocalizations& l10n);
QString removeAdminTitle(const AppLocalizations& l10n);
// "确定要移除管理员：ann(Ann) 吗？" / "Remove admin: ann(Ann)?"
QString removeAdminQuestion(const AppLocalizations& l10n, const QString& label);
// The failures below end with the service's message, which may be empty.
QString removeAdminFailed(const AppLocalizations& l10n, const QString& detail);
QString addAdminTitle(const AppLocalizations& l10n);
QString adminSearchHint(const AppLocalizations& l10n);
QString search(const AppLocalizations& l10n);
QString noMembersToAdd(const AppLocalizations& l10n);
QString invalidGroupId(const AppLocalizations& l10n);
QString membersLoadFailed(const AppLocalizations& l10n);
QString selectMembers(const AppLocalizations& l10n);
QString submitAdminsFailed(const AppLocalizations& l10n, const QString& detail);

} // namespace GroupTexts
