/*
 * Supplies the wording of the profile, search, edit, avatar, password and friend-request pages as
 * pairs of Chinese and English. The inline methods hand their pair to pick, which asks for the
 * active set at each call and keeps nothing, so a text fetched before a language change stays in
 * the old language until it is fetched again. Prefix texts are half sentences to which the caller
 * adds the detail. isNotFoundError works the other way round: it reads an error text instead of
 * making one.
 */
#pragma once

#include <QString>

// The texts of user profiles, the user search and the signed-in user's own pages, in the active language.
// Texts shown in Chinese whatever the language are plain constants at their screen.
class ProfileTexts {
public:
    // Chinese when the active set is the Chinese one, else English.
    static QString pick(const char16_t* chinese, const char16_t* english);

    // Another user's profile.
    static QString loadingProfile() { return pick(u"加载用户资料中...", u"Loading profile..."); }
    static QString confirm() { return pick(u"确认", u"Confirm"); }
    static QString cancel() { return pick(u"取消", u"Cancel"); }
    // Shares its Chinese with bioLabel, but the English differs: "Personal Sign" here, "Bio" on
    // the edit page.
    static QString personalSign() { return pick(u"个性签名", u"Personal Sign"); }
    static QString noPersonalSign() { return pick(u"暂无个性签名", u"No personal sign"); }
    // Reads the same in English as introductionLabel, while the Chinese is another word, so one
    // can't replace the other.
    static QString introduction() { return pick(u"自我介绍", u"Introduction"); }
    static QString noIntroduction() { return pick(u"暂无自我介绍", u"No introduction"); }
    static QString unknownPermission() { return pick(u"未知权限", u"Unknown permission"); }
    static QString deleteFriend() { return pick(u"删除好友", u"Delete Friend"); }
    static QString deleteFriendQuestion() {
        return pick(u"确定要删除此好友吗？", u"Are you sure you want to delete this friend?");
    }
    static QString sendMessage() { return pick(u"发送消息", u"Send Message"); }
    // Has the same pair as searchTitle; a change of wording here leaves that title as it was.
    static QString addFriend() { return pick(u"添加好友", u"Add Friend"); }
    static QString notLoggedIn() { return pick(u"未登录", u"Not logged in"); }
    static QString noAddFriendRight() { return pick(u"暂无权限添加好友", u"No permission to add friends"); }
    static QString addFailed() { return pick(u"添加失败", u"Add failed"); }
    static QString addedAsFriend() { return pick(u"已添加为好友", u"Added as friend"); }
    static QString requestSent() { return pick(u"已发送申请", u"Request sent"); }
    // Ends in a colon and a space, so a reason can be appended directly, as in "Delete failed:
    // timeout".
    static QString deleteFailedPrefix() { return pick(u"删除失败: ", u"Delete failed: "); }
    static QString accountCopied() { return pick(u"账号已复制", u"Account copied"); }
    // Whether a load error means the user does not exist, by the phrases of the active language.
    static bool isNotFoundError(const QString& text);

    // User search.
    static QString searchTitle() { return pick(u"添加好友", u"Add Friend"); }
    static QString searchHint() { return pick(u"搜索账号或昵称", u"Search account or nickname"); }
    static QString noUsersFound() { return pick(u"未搜索到相关用户", u"No users found"); }
    static QString noMoreData() { return pick(u"没有更多了", u"No more data"); }
    static QString online() { return pick(u"在线", u"Online"); }
    static QString offline() { return pick(u"离线", u"Offline"); }

    // Profile edit.
    static QString editProfileTitle() { return pick(u"编辑资料", u"Edit Profile"); }
    static QString basicInformation() { return pick(u"基本信息", u"Basic Information"); }
    static QString emailLabel() { return pick(u"邮箱", u"Email"); }
    static QString bioLabel() { return pick(u"个性签名", u"Bio"); }
    static QString bioHint() { return pick(u"介绍一下自己...", u"Tell us about yourself..."); }
    static QString introductionLabel() { return pick(u"个人简介", u"Introduction"); }
    static QString introductionHint() {
        return pick(u"写一段关于你自己的介绍...", u"Write something about yourself...");
    }
    static QString saveChanges() { return pick(u"保存更改", u"Save Changes"); }
    static QString profileUpdated() { return pick(u"资料已更新", u"Profile updated"); }

    // Avatar upload.
    static QString uploadAvatarTitle() { return pick(u"上传头像", u"Upload Avatar"); }
    static QString avatarPreview() { return pick(u"头像预览", u"Avatar Preview"); }
    // The trailing space belongs to the text; what was selected is appended after it.
    static QString selectedPrefix() { return pick(u"已选择: ", u"Selected: "); }
    static QString update() { return pick(u"更新", u"Update"); }
    static QString avatarTip() {
        // The English text is two adjacent literals that the compiler joins. The space after
        // "keep" ends the first one, and without it the words would run together.
        return pick(u"提示：点击头像选择图片，支持jpg/png等格式，将自动裁剪为正方形，建议大小小于2MB。",
                    u"Tip: tap avatar to pick an image (jpg/png supported). Crop to square and upload, keep "
                    u"under 2MB.");
    }
    static QString chooseImageFirst() { return pick(u"请先选择图片", u"Please choose an image first"); }
    static QString avatarUpdateFailed() {
        return pick(u"更新头像失败，请稍后重试", u"Failed to update avatar, please try again later");
    }
    static QString avatarUpdated() { return pick(u"头像已更新", u"Avatar updated"); }
    // The short form, without the advice to try again later that avatarUpdateFailed gives.
    static QString uploadFailed() { return pick(u"上传失败", u"Upload failed"); }

    // Password change.
    static QString changePasswordTitle() { return pick(u"更改密码", u"Change Password"); }
    // The 6-16 range is spelled out again in passwordLength and passwordFormInvalid, so a new
    // limit means changing all three, in both languages.
    static QString passwordRule() { return pick(u"仅字母或数字,长度6-16位", u"Letters or numbers only, 6-16 characters"); }
    static QString oldPassword() { return pick(u"旧密码", u"Old Password"); }
    static QString newPassword() { return pick(u"新密码", u"New Password"); }
    static QString confirmNewPassword() { return pick(u"确认新密码", u"Confirm New Password"); }
    static QString confirmNote() { return pick(u"再次输入新密码以确认", u"Re-enter the new password to confirm"); }
    static QString submit() { return pick(u"提交", u"Submit"); }
    static QString enterPassword() { return pick(u"请输入密码", u"Please enter password"); }
    static QString passwordLength() { return pick(u"长度需在6-16位", u"Length must be 6-16 characters"); }
    // Names only the character half of the rule; passwordLength names the other half, and
    // passwordFormInvalid both.
    static QString passwordCharacters() { return pick(u"仅允许数字或字母", u"Only letters or numbers are allowed"); }
    static QString passwordsDiffer() { return pick(u"两次新密码不一致", u"New passwords do not match"); }
    static QString passwordFormInvalid() {
        return pick(u"请按要求填写密码(仅字母或数字,长度6-16位)",
                    u"Please enter a valid password (letters/numbers only, 6-16 characters)");
    }
    static QString passwordUpdated() { return pick(u"密码修改成功", u"Password updated"); }
    // Like networkErrorPrefix, ends in a colon and a space and is incomplete until a reason
    // follows.
    static QString updateFailedPrefix() { return pick(u"修改失败: ", u"Update failed: "); }
    static QString networkErrorPrefix() { return pick(u"网络错误: ", u"Network error: "); }

    // Friend-request policy.
    static QString autoAcceptTitle() { return pick(u"自动同意好友请求", u"Auto-accept friend requests"); }
    static QString autoAcceptSubtitle() {
        return pick(u"开启后，他人向你发起的好友申请将自动通过",
                    u"When enabled, incoming friend requests are accepted automatically");
    }
    // Complete as it stands, unlike the prefix texts, so no reason is meant to follow it.
    static QString autoAcceptFailed() {
        return pick(u"更新自动同意设置失败", u"Failed to update auto-accept setting");
    }
};
