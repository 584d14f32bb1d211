/*
 * Supplies the group pages' wording as plain functions that keep no state: the same arguments give
 * the same text. Most of them hand a Chinese and an English literal to the local pick, which asks
 * the caller's AppLocalizations which one to use; counts, names and failure details are then
 * joined on. The few functions without that parameter have a single wording. Because a finished
 * QString is returned, a page has to call again after a language change to get the new words.
 */
#include "l10n/group_texts.h"

#include "l10n/app_localizations.h"

namespace GroupTexts {

namespace {
// Both literals must end in a zero, since fromUtf16 is given no length and reads up to it. Only
// the chosen one is converted, into a new QString on each call. The order is Chinese first, then
// English; swapped arguments would still compile and show the wrong language.
QString pick(const AppLocalizations& l10n, const char16_t* zh, const char16_t* en) {
    return l10n.isChinese() ? QString::fromUtf16(zh) : QString::fromUtf16(en);
}
} // namespace

QString inviteTitle(const AppLocalizations& l10n) {
    return pick(l10n, u"选择好友", u"Select Friends");
}

QString inviteConfirm(const AppLocalizations& l10n, int count) {
    // Only the word depends on the language; the bracketed count is shared, so 3 gives "确认(3)" or
    // "Confirm(3)". Zero is not special and shows as "(0)".
    return pick(l10n, u"确认", u"Confirm") + QStringLiteral("(%1)").arg(count);
}

QString inviteNoFriends(const AppLocalizations& l10n) {
    return pick(l10n, u"没有可选好友", u"No friends available");
}

QString inviteFailed(const QString& detail) {
    // The detail is joined on unchanged, so an empty one leaves just the prefix with its colon.
    return QStringLiteral("邀请失败: ") + detail;
}

QString settingsTitle(const AppLocalizations& l10n) {
    return pick(l10n, u"群组设置", u"Group Settings");
}

QString communityGroupSubtitle(int groupKind) {
    // Kind 2 reads as the broadcast channel and 3 as an attached subgroup. Any other number, 0 and
    // negative ones included, gets the general community line, so a new kind shows that until it
    // has its own case.
    switch (groupKind) {
    case 2:
        return QStringLiteral("社群 · 全员广播频道");
    case 3:
        return QStringLiteral("社群 · 附属子群");
    default:
        return QStringLiteral("社群群聊");
    }
}

QString memberSearchHint(const AppLocalizations& l10n) {
    // The same two wordings are written out in ConversationScreenTexts::memberSearchHint; a change
    // here does not reach that one.
    return pick(l10n, u"搜索账号或昵称...", u"Search account or nickname...");
}

QString noMatchingMember() {
    // Worded differently from ConversationScreenTexts::noMatchingMember, and the two are
    // independent.
    return QStringLiteral("未找到匹配成员");
}

QString moreMembers(const AppLocalizations& l10n) {
    return pick(l10n, u"更多群成员", u"More group members");
}

QString memberCount(const AppLocalizations& l10n, int total) {
    // The space is added here for both languages, so neither literal starts with one: 85 gives "85
    // 名群成员" or "85 Members".
    return QString::number(total) + u' ' + pick(l10n, u"名群成员", u"Members");
}

QString memberCount(const AppLocalizations& l10n, int matched, int total) {
    // Builds on the one-number overload, so the unit word and its spacing stay the same with and
    // without a query. With matched 3 and total 85 the English text is "3 / 85 Members". The order
    // of the two ints matters, as the compiler cannot tell them apart.
    return QString::number(matched) + QStringLiteral(" / ") + memberCount(l10n, total);
}

QString addMember(const AppLocalizations& l10n) {
    return pick(l10n, u"添加", u"Add");
}

QString confirmTitle(const AppLocalizations& l10n) {
    // Shares its words with confirm and inviteConfirm, but each has its own literals, so a title
    // can be reworded without touching a button.
    return pick(l10n, u"确认", u"Confirm");
}

QString cancel(const AppLocalizations& l10n) {
    return pick(l10n, u"取消", u"Cancel");
}

QString confirm(const AppLocalizations& l10n) {
    return pick(l10n, u"确认", u"Confirm");
}

QString save(const AppLocalizations& l10n) {
    return pick(l10n, u"保存", u"Save");
}

QString removeMemberQuestion(const AppLocalizations& l10n, const QString& name) {
    // Both wordings must keep the %1, or the name would be dropped from the question. The quotes
    // around it belong to the wording: Chinese uses curved ones, English straight ones. A "%1"
    // inside the name itself stays as typed, since arg replaces markers in the template only.
    return pick(l10n, u"确定将“%1”移出群组吗？", u"Remove \"%1\" from the group?").arg(name);
}

QString removeMemberFailed(const AppLocalizations& l10n, const QString& serviceMessage) {
    // Trimmed before the test, so a reply of only spaces or line breaks counts as no message and
    // does not show up as a blank error.
    const QString message = serviceMessage.trimmed();
    // The service's message replaces the text entirely, unlike the failures below that put a
    // prefix before their detail.
    return message.isEmpty() ? pick(l10n, u"成员移出失败", u"Failed to remove member") : message;
}

QString leaveGroupQuestion(const AppLocalizations& l10n) {
    return pick(l10n, u"确定退出群组吗？", u"Leave this group?");
}

QString disbandGroupQuestion(const AppLocalizations& l10n) {
    return pick(l10n, u"确定解散群组吗？", u"Disband this group?");
}

QString announcementTitle(const AppLocalizations& l10n) {
    return pick(l10n, u"群公告", u"Group Announcement");
}

QString announcementHint(const AppLocalizations& l10n) {
    return pick(l10n, u"请输入公告", u"Enter announcement");
}

QString groupNameTitle(const AppLocalizations& l10n) {
    return pick(l10n, u"更改群名称", u"Change Group Name");
}

QString groupNameHint(const AppLocalizations& l10n) {
    return pick(l10n, u"请输入群名称", u"Enter group name");
}

QString groupNicknameTitle(const AppLocalizations& l10n) {
    return pick(l10n, u"我的群昵称", u"My Group Nickname");
}

QString groupNicknameHint(const AppLocalizations& l10n) {
    // The hint itself says that the nickname may be left empty, so the wording has to change if an
    // empty one is ever refused.
    return pick(l10n, u"请输入我的群昵称(可为空)", u"Enter my group nickname (optional)");
}

QString disbandGroup(const AppLocalizations& l10n) {
    return pick(l10n, u"解散群", u"Disband Group");
}

QString leaveGroup(const AppLocalizations& l10n) {
    return pick(l10n, u"退出群组", u"Leave Group");
}

QString announcementSaveFailed(const AppLocalizations& l10n, const QString& detail) {
    // The prefix carries its own colon and trailing space in both languages, so callers pass the
    // bare detail. An empty detail leaves "Failed to update announcement: ". The next four
    // failures are built the same way.
    return pick(l10n, u"公告更新失败: ", u"Failed to update announcement: ") + detail;
}

QString updateFailed(const AppLocalizations& l10n, const QString& detail) {
    return pick(l10n, u"设置失败: ", u"Update failed: ") + detail;
}

QString loadFailed(const AppLocalizations& l10n, const QString& detail) {
    return pick(l10n, u"获取失败: ", u"Failed to load: ") + detail;
}

QString leaveFailed(const AppLocalizations& l10n, const QString& detail) {
    return pick(l10n, u"退出群组失败: ", u"Failed to leave group: ") + detail;
}

QString disbandFailed(const AppLocalizations& l10n, const QString& detail) {
    return pick(l10n, u"解散群组失败: ", u"Failed to disband group: ") + detail;
}

QString createTitle(const AppLocalizations& l10n) {
    return pick(l10n, u"新建群组", u"Create Group");
}

QString nameLabel(const AppLocalizations& l10n) {
    return pick(l10n, u"名称", u"Name");
}

QString descriptionLabel(const AppLocalizations& l10n) {
    return pick(l10n, u"描述", u"Description");
}

QString required(const AppLocalizations& l10n) {
    return pick(l10n, u"不能为空", u"Required");
}

QString uploadAvatar(const AppLocalizations& l10n) {
    return pick(l10n, u"上传头像", u"Upload Avatar");
}

QString uploading(const AppLocalizations& l10n) {
    return pick(l10n, u"上传中...", u"Uploading...");
}

QString cropAvatarTitle(const AppLocalizations& l10n) {
    return pick(l10n, u"裁剪头像", u"Crop avatar");
}

QString avatarUploaded(const AppLocalizations& l10n) {
    return pick(l10n, u"头像已上传", u"Avatar uploaded");
}

QString inviteMembers(const AppLocalizations& l10n) {
    return pick(l10n, u"邀请会员", u"Invite Members");
}

QString selectedCount(const AppLocalizations& l10n, int count) {
    // The Chinese literal ends in a space as the English one does, because the number is joined on
    // directly.
    return pick(l10n, u"已选 ", u"Selected ") + QString::number(count);
}

QString submit(const AppLocalizations& l10n) {
    return pick(l10n, u"提交", u"Submit");
}

QString submitting(const AppLocalizations& l10n) {
    return pick(l10n, u"提交中...", u"Submitting...");
}

QString createFailed(const AppLocalizations& l10n) {
    // Takes no detail, so whatever reason a caller has must be shown separately.
    return pick(l10n, u"创建失败", u"Create failed");
}

QString createdSuccessfully(const AppLocalizations& l10n) {
    return pick(l10n, u"创建成功", u"Created successfully");
}

QString qrRowTitle(const AppLocalizations& l10n) {
    return pick(l10n, u"群二维码", u"Group QR Code");
}

QString adminsRowTitle(const AppLocalizations& l10n) {
    return pick(l10n, u"设置群管理员", u"Set Group Admins");
}

QString clearMessages(const AppLocalizations& l10n) {
    return pick(l10n, u"清空群消息", u"Clear group messages");
}

QString clearMessagesQuestion(const AppLocalizations& l10n) {
    // Tells the user that clearing cannot be undone; clearMessages is only the short label for the
    // same action.
    return pick(l10n, u"确定清空本群全部聊天记录吗？此操作不可恢复。",
                u"Clear all chat history in this group? This cannot be undone.");
}

QString messagesCleared(const AppLocalizations& l10n) {
    return pick(l10n, u"群消息已清空", u"Group messages cleared");
}

QString clearMessagesFailed(const AppLocalizations& l10n, const QString& detail) {
    return pick(l10n, u"清空群消息失败：", u"Failed to clear group messages: ") + detail;
}

QString doNotDisturb(const AppLocalizations& l10n) {
    return pick(l10n, u"静音免打扰", u"Do Not Disturb");
}

QString stickyChat(const AppLocalizations& l10n) {
    return pick(l10n, u"置顶聊天", u"Sticky Chat");
}

QString groupMute(const AppLocalizations& l10n) {
    return pick(l10n, u"禁言设置", u"Group Mute");
}

QString forbidAddingFriends(const AppLocalizations& l10n) {
    return pick(l10n, u"禁止成员互加好友", u"Forbid members adding friends");
}

QString pinFailed(const AppLocalizations& l10n, const QString& detail) {
    return pick(l10n, u"置顶更新失败: ", u"Failed to update pin: ") + detail;
}

QString qrValidity(const AppLocalizations& l10n, int minutes) {
    // Each language has its own template because the number sits inside the sentence: 15 gives
    // "有效期 15 分钟" or "valid for 15 minutes". The English one starts in lower case.
    return l10n.isChinese() ? QStringLiteral("有效期 %1 分钟").arg(minutes)
                            : QStringLiteral("valid for %1 minutes").arg(minutes);
}

QString qrGenerating(const AppLocalizations& l10n) {
    return pick(l10n, u"正在生成二维码...", u"Generating QR code...");
}

QString qrRetry(const AppLocalizations& l10n) {
    return pick(l10n, u"重试", u"Retry");
}

QString qrCaption(const AppLocalizations& l10n) {
    return pick(l10n, u"扫一扫,加入群聊", u"join the group");
}

QString qrReset(const AppLocalizations& l10n) {
    return pick(l10n, u"重置二维码", u"Reset QR Code");
}

QString qrDownload(const AppLocalizations& l10n) {
    return pick(l10n, u"下载二维码", u"Download QR Code");
}

QString qrInvalidGroupId(const AppLocalizations& l10n) {
    // Same wording as invalidGroupId, kept as a separate literal for the join-code card.
    return pick(l10n, u"群组ID无效", u"Invalid group ID");
}

QString qrFetchFailed(const AppLocalizations& l10n) {
    return pick(l10n, u"获取二维码失败", u"Failed to get QR code");
}

QString qrNetworkError(const AppLocalizations& l10n) {
    return pick(l10n, u"网络错误，请稍后重试", u"Network error, please try again later");
}

QString qrResetTitle(const AppLocalizations& l10n) {
    return pick(l10n, u"确认重置二维码", u"Confirm Reset QR Code");
}

QString qrResetQuestion(const AppLocalizations& l10n) {
    // States the consequence before asking: the existing code's link stops working after a reset.
    // qrResetTitle and qrResetConfirm supply the heading and the button words for the same
    // question.
    return pick(l10n, u"重置后，原有的二维码链接将失效，确定要继续吗？",
                u"After reset, the existing QR code link will become invalid. Continue?");
}

QString qrResetConfirm(const AppLocalizations& l10n) {
    return pick(l10n, u"确认重置", u"Confirm Reset");
}

QString qrResetDone(const AppLocalizations& l10n) {
    return pick(l10n, u"二维码已重置", u"QR code reset successfully");
}

QString qrResetFailed(const AppLocalizations& l10n) {
    return pick(l10n, u"重置失败，请稍后重试", u"Reset failed, please try again later");
}

QString qrSavedTo(const AppLocalizations& l10n, const QString& path) {
    // The path goes at the end exactly as passed in. The Chinese prefix ends in a full-width colon
    // and so has no space after it; the English one needs the space.
    return pick(l10n, u"二维码已保存到：", u"QR code saved to: ") + path;
}

QString qrSaveFailed(const AppLocalizations& l10n) {
    return pick(l10n, u"保存失败，请稍后重试", u"Save failed, please try again later");
}

QString scanTitle(const AppLocalizations& l10n) {
    return pick(l10n, u"扫码加群", u"Scan to Join Group");
}

QString scanTorch(const AppLocalizations& l10n) {
    return pick(l10n, u"闪光灯", u"Flashlight");
}

QString scanSwitchCamera(const AppLocalizations& l10n) {
    return pick(l10n, u"切换摄像头", u"Switch Camera");
}

QString scanGallery(const AppLocalizations& l10n) {
    return pick(l10n, u"从相册选择", u"Choose from Gallery");
}

QString scanNoCamera() {
    // The adjacent literals are joined into one string at compile time, and the \n splits it into
    // two lines: the missing camera permission first, then the ways around it.
    return QStringLiteral(
        "未开启相机权限，无法通过相机扫码。\n"
        "你仍可以点击右上角「相册」图标从相册识别二维码，或在系统设置中开启相机权限后重试。");
}

QString scanHint(const AppLocalizations& l10n) {
    return pick(l10n, u"将群二维码放入框内自动识别", u"Place the group QR code inside the frame");
}

QString scanJoining(const AppLocalizations& l10n) {
    return pick(l10n, u"正在加入群聊...", u"Joining group...");
}

QString scanInvalidCode(const AppLocalizations& l10n) {
    return pick(l10n, u"无效的加群二维码", u"Invalid group join QR code");
}

QString scanAlreadyIn(const AppLocalizations& l10n) {
    return pick(l10n, u"您已在该群聊中", u"You are already in this group");
}

QString scanJoined(const AppLocalizations& l10n) {
    return pick(l10n, u"加入群聊成功", u"Joined group successfully");
}

QString scanNoCodeInPicture(const AppLocalizations& l10n) {
    // For a picture that was read but held no code; scanReadFailed covers one that could not be
    // read at all.
    return pick(l10n, u"该图片中未找到二维码", u"No QR code found in this image");
}

QString scanReadFailed(const AppLocalizations& l10n) {
    return pick(l10n, u"读取图片失败", u"Failed to read image");
}

QString adminListTitle(const AppLocalizations& l10n) {
    return pick(l10n, u"管理员列表", u"Admins");
}

QString noAdmins(const AppLocalizations& l10n) {
    return pick(l10n, u"暂无群管理员", u"No admins");
}

QString removeAdminTitle(const AppLocalizations& l10n) {
    return pick(l10n, u"确认移除", u"Remove admin");
}

QString removeAdminQuestion(const AppLocalizations& l10n, const QString& label) {
    // The label stands in the middle, so each language needs its own text on both sides of it.
    // Joining the parts, with no template, means a percent sign in the label has no special
    // meaning.
    return l10n.isChinese() ? QStringLiteral("确定要移除管理员：") + label + QStringLiteral(" 吗？")
                            : QStringLiteral("Remove admin: ") + label + QStringLiteral("?");
}

QString removeAdminFailed(const AppLocalizations& l10n, const QString& detail) {
    // Follows the same pattern as the settings failures: a prefix with its colon and space, then
    // the detail unchanged.
    return pick(l10n, u"移除失败: ", u"Failed to remove: ") + detail;
}

QString addAdminTitle(const AppLocalizations& l10n) {
    return pick(l10n, u"添加管理员", u"Add Admin");
}

QString adminSearchHint(const AppLocalizations& l10n) {
    return pick(l10n, u"输入昵称或账号", u"Enter nickname or account");
}

QString search(const AppLocalizations& l10n) {
    return pick(l10n, u"搜索", u"Search");
}

QString noMembersToAdd(const AppLocalizations& l10n) {
    return pick(l10n, u"暂无可添加成员", u"No members available to add");
}

QString invalidGroupId(const AppLocalizations& l10n) {
    return pick(l10n, u"群组ID无效", u"Invalid group ID");
}

QString membersLoadFailed(const AppLocalizations& l10n) {
    return pick(l10n, u"获取群成员失败", u"Failed to load group members");
}

QString selectMembers(const AppLocalizations& l10n) {
    return pick(l10n, u"请选择成员", u"Please select members");
}

QString submitAdminsFailed(const AppLocalizations& l10n, const QString& detail) {
    // The detail is again added as is, so an empty one leaves "Submit failed: ".
    return pick(l10n, u"提交失败: ", u"Submit failed: ") + detail;
}

} // namespace GroupTexts
