/*
 * Holds the Chinese wording behind the AppLocalizations interface. Methods without a parameter
 * return fixed text; those with one build a sentence around it, by joining strings or by filling a
 * numbered place with arg(). They neither read nor change any state, so they can be called in any
 * order and give the same result for the same argument. Error details are added exactly as passed
 * in, untranslated, so a Chinese prefix may be followed by text in another language.
 */
#include "l10n/app_localizations_zh.h"

QString AppLocalizationsZh::appTitle() const {
    return QStringLiteral("岚汀");
}

QString AppLocalizationsZh::chatSendInvalidTargetId() const {
    return QStringLiteral("发送失败：无效的目标ID");
}

QString AppLocalizationsZh::chatSendNotLoggedIn() const {
    return QStringLiteral("发送失败：未登录");
}

QString AppLocalizationsZh::chatSendMemberMuted() const {
    return QStringLiteral("你已被禁言，无法发送消息");
}

QString AppLocalizationsZh::chatSendGroupMuted() const {
    return QStringLiteral("群已禁言，无法发送消息");
}

// Tells the user the message was dropped, not that it is waiting, so nothing here suggests a
// retry.
QString AppLocalizationsZh::chatSensitiveWordRejectedTip() const {
    return QStringLiteral("消息包含违规内容，已取消发送");
}

// Covers a message that cannot be resent as it is and asks for the file again. A resend that was
// tried and failed has its own text in chatSendResendFailedWithError.
QString AppLocalizationsZh::chatSendResendImpossibleRechoose() const {
    return QStringLiteral("该消息无法直接重发，请重新选择文件");
}

// Joined with + and not with arg(), so a percent sign or "%1" inside the error text stays as it
// is. An empty error leaves the prefix ending in its colon.
QString AppLocalizationsZh::chatSendResendFailedWithError(const QString& error) const {
    return QStringLiteral("重发失败：") + error;
}

// For a failure with no detail to show, so it advises trying later instead. With a detail,
// chatRecallFailedWithMessage shows that in place of the advice.
QString AppLocalizationsZh::chatRecallFailed() const {
    return QStringLiteral("撤回失败，请稍后重试");
}

QString AppLocalizationsZh::chatRecallFailedWithMessage(const QString& message) const {
    return QStringLiteral("撤回失败：") + message;
}

// Wording for the side that did the recall; chatRecallTipPeerRecalled is the same sentence seen
// from the other side. Keep the two parallel when changing either.
QString AppLocalizationsZh::chatRecallTipYouRecalled() const {
    return QStringLiteral("你撤回了一条消息");
}

QString AppLocalizationsZh::chatRecallTipPeerRecalled() const {
    return QStringLiteral("对方撤回了一条消息");
}

QString AppLocalizationsZh::chatDeleteFailed() const {
    return QStringLiteral("删除失败");
}

// ASCII colon and a space here, unlike the full-width colon of the other prefixes.
QString AppLocalizationsZh::chatDeleteFailedWithMessage(const QString& message) const {
    return QStringLiteral("删除失败: ") + message;
}

QString AppLocalizationsZh::chatDetailUnknownUser() const {
    return QStringLiteral("未知用户");
}

// The error is appended unchanged, and the full-width colon needs no space after it.
QString AppLocalizationsZh::messageForwardFailed(const QString& error) const {
    return QStringLiteral("转发失败：") + error;
}

QString AppLocalizationsZh::messageModerationFailed(const QString& error) const {
    return QStringLiteral("操作失败：") + error;
}

// ASCII colon and a space, as in chatDeleteFailedWithMessage.
QString AppLocalizationsZh::groupMemberRemoveFailed(const QString& error) const {
    return QStringLiteral("成员移出失败: ") + error;
}

// One sentence covers files, pictures and videos, so the caller need not pass the kind of upload.
QString AppLocalizationsZh::chatUploadMissingConfig() const {
    return QStringLiteral("无上传配置，无法发送文件/图片/视频");
}

// The limit is in whole megabytes, so a caller that holds bytes must convert first. For "a.zip"
// and 20 the result is "a.zip超过大小上限(20MB)，请选择更小的文件".
QString AppLocalizationsZh::chatUploadFileTooLarge(const QString& fileName, qint64 maxMb) const {
    // The member call binds tighter than +, so arg() fills only the literal and the file name is
    // joined on afterwards. Were the name inside the pattern when arg() ran, a name containing
    // "%1" would be altered as well.
    return fileName + QStringLiteral("超过大小上限(%1MB)，请选择更小的文件").arg(maxMb);
}

QString AppLocalizationsZh::avatarUploadConfigLoadFailed() const {
    return QStringLiteral("上传配置加载失败，请稍后重试");
}

// Speaks of a configuration without a valid size limit, while avatarUploadConfigLoadFailed speaks
// of one that could not be loaded.
QString AppLocalizationsZh::avatarUploadConfigMissingMaxSize() const {
    return QStringLiteral("上传配置缺少有效的图片大小上限");
}

// Takes whole megabytes, like chatUploadFileTooLarge, but names no file: 5 gives "文件过大，最大允许 5MB".
QString AppLocalizationsZh::avatarUploadFileTooLarge(qint64 maxMb) const {
    return QStringLiteral("文件过大，最大允许 %1MB").arg(maxMb);
}

QString AppLocalizationsZh::avatarUploadMultipartMissing() const {
    return QStringLiteral("服务端未下发可用的 multipart 上传配置");
}

QString AppLocalizationsZh::avatarUploadFailed() const {
    return QStringLiteral("上传失败");
}

QString AppLocalizationsZh::avatarCropTitle() const {
    return QStringLiteral("裁剪头像");
}

QString AppLocalizationsZh::avatarUploadTitle() const {
    return QStringLiteral("上传头像");
}

QString AppLocalizationsZh::chatListYesterday() const {
    return QStringLiteral("昨天");
}

// Image, video, audio, file, in that order. The square brackets belong to each text, so code that
// compares or replaces these must include them.
QStringList AppLocalizationsZh::forwardedMediaPlaceholders() const {
    return {QStringLiteral("[图片]"), QStringLiteral("[视频]"), QStringLiteral("[音频]"), QStringLiteral("[文件]")};
}

QString AppLocalizationsZh::welcomeStartButton() const {
    return QStringLiteral("开始使用");
}

QString AppLocalizationsZh::mainTabCalls() const {
    return QStringLiteral("通话");
}

QString AppLocalizationsZh::mainTabMessages() const {
    return QStringLiteral("消息");
}

QString AppLocalizationsZh::mainTabLive() const {
    return QStringLiteral("直播");
}

QString AppLocalizationsZh::mainTabCommunity() const {
    return QStringLiteral("社群");
}

QString AppLocalizationsZh::mainTabSquare() const {
    return QStringLiteral("广场");
}

QString AppLocalizationsZh::mainTabMe() const {
    return QStringLiteral("我的");
}

// The open conversation.

QString AppLocalizationsZh::chatDetailGroupChat() const {
    return QStringLiteral("群聊");
}

QString AppLocalizationsZh::chatDialogCancel() const {
    return QStringLiteral("取消");
}

QString AppLocalizationsZh::chatKickMemberTitle() const {
    return QStringLiteral("踢出群聊");
}

// The name is set between corner quotes by joining, so percent signs in it are harmless. An empty
// name leaves an empty pair of quotes in the question.
QString AppLocalizationsZh::chatKickMemberBody(const QString& name) const {
    return QStringLiteral("确定将「") + name + QStringLiteral("」移出群聊吗？");
}

// Same words as chatKickMemberTitle, but kept apart so that the button and the title can be
// reworded separately.
QString AppLocalizationsZh::chatKickMemberConfirm() const {
    return QStringLiteral("踢出群聊");
}

QString AppLocalizationsZh::chatMuteMemberTitle() const {
    return QStringLiteral("禁言成员");
}

// Built like chatKickMemberBody. The sentence gives no duration for the mute, because none is
// passed in.
QString AppLocalizationsZh::chatMuteMemberBody(const QString& name) const {
    return QStringLiteral("确定禁言「") + name + QStringLiteral("」吗？");
}

QString AppLocalizationsZh::chatMuteMemberConfirm() const {
    return QStringLiteral("禁言");
}

QString AppLocalizationsZh::chatUnmuteMemberTitle() const {
    return QStringLiteral("解除禁言");
}

// The possessive after the closing quote ties the name to the mute being lifted, so the part after
// the name differs from that in chatMuteMemberBody.
QString AppLocalizationsZh::chatUnmuteMemberBody(const QString& name) const {
    return QStringLiteral("确定解除「") + name + QStringLiteral("」的禁言吗？");
}

QString AppLocalizationsZh::chatUnmuteMemberConfirm() const {
    return QStringLiteral("解除禁言");
}

QString AppLocalizationsZh::chatRecallTitle() const {
    return QStringLiteral("撤回消息");
}

// Warns that the other side will see a notice of the recall. chatDeleteBody carries no such
// warning.
QString AppLocalizationsZh::chatRecallBody() const {
    return QStringLiteral("确定撤回这条消息吗？撤回后对方可见撤回提示。");
}

QString AppLocalizationsZh::chatRecallConfirm() const {
    return QStringLiteral("撤回");
}

QString AppLocalizationsZh::chatDeleteTitle() const {
    return QStringLiteral("删除消息");
}

QString AppLocalizationsZh::chatDeleteBody() const {
    return QStringLiteral("确定删除这条消息吗？");
}

QString AppLocalizationsZh::chatDeleteConfirm() const {
    return QStringLiteral("删除");
}

// Uses three ASCII full stops, not the single ellipsis character; messageSending and composerHint
// do the same.
QString AppLocalizationsZh::chatSignalRReconnectingHint() const {
    return QStringLiteral("网络正在重连，请稍候...");
}

// The square.

QString AppLocalizationsZh::squareTitle() const {
    return QStringLiteral("广场");
}

QString AppLocalizationsZh::squareMyPosts() const {
    return QStringLiteral("我的发布");
}

QString AppLocalizationsZh::squarePost() const {
    return QStringLiteral("发布瞬间");
}

QString AppLocalizationsZh::squareTabForYou() const {
    return QStringLiteral("推荐");
}

QString AppLocalizationsZh::squareTabFriends() const {
    return QStringLiteral("好友");
}

QString AppLocalizationsZh::squareTagAll() const {
    return QStringLiteral("全部");
}

// Invites the reader to post first, while squareEmptyMine only states that the user has posted
// nothing.
QString AppLocalizationsZh::squareEmptyFeed() const {
    return QStringLiteral("暂无内容，来发布第一条吧");
}

QString AppLocalizationsZh::squareEmptyMine() const {
    return QStringLiteral("你还没有发布内容");
}

QString AppLocalizationsZh::squareUser() const {
    return QStringLiteral("用户");
}

// Message rows, bubbles and the message menu.

QString AppLocalizationsZh::messageSending() const {
    return QStringLiteral("发送中...");
}

QString AppLocalizationsZh::messageResend() const {
    return QStringLiteral("重发");
}

QString AppLocalizationsZh::messageMenuCopy() const {
    return QStringLiteral("复制");
}

QString AppLocalizationsZh::messageMenuReply() const {
    return QStringLiteral("回复");
}

QString AppLocalizationsZh::messageMenuForward() const {
    return QStringLiteral("转发");
}

QString AppLocalizationsZh::messageMenuSelect() const {
    return QStringLiteral("多选");
}

// The same words as chatMuteMemberConfirm, held separately for the menu. A change of term has to
// be made in both places.
QString AppLocalizationsZh::messageMenuMute() const {
    return QStringLiteral("禁言");
}

QString AppLocalizationsZh::messageMenuUnmute() const {
    return QStringLiteral("解除禁言");
}

// Matches the title and button of the kick dialog, so the menu entry and the question it names use
// one term.
QString AppLocalizationsZh::messageMenuRemove() const {
    return QStringLiteral("踢出群聊");
}

QString AppLocalizationsZh::messageMenuSaveAs() const {
    return QStringLiteral("另存为");
}

QString AppLocalizationsZh::messageMenuRecall() const {
    return QStringLiteral("撤回");
}

QString AppLocalizationsZh::messageMenuDelete() const {
    return QStringLiteral("删除");
}

QString AppLocalizationsZh::messageCopied() const {
    return QStringLiteral("已复制");
}

// Has the same prefix as messageSaveFailed but a fixed reason, so it takes no argument. Reword
// both prefixes together.
QString AppLocalizationsZh::messageSaveDownloadFailed() const {
    return QStringLiteral("另存为失败：文件下载失败");
}

QString AppLocalizationsZh::messageSaveSourceMissing() const {
    return QStringLiteral("源文件不存在");
}

// The percentage is printed as given, without clamping or rounding: 42 gives "上传中 42%". Keeping it
// within 0 to 100 is up to the caller.
QString AppLocalizationsZh::messageUploading(int percent) const {
    return QStringLiteral("上传中 ") + QString::number(percent) + QLatin1Char('%');
}

// The path is shown as passed in; separators are not converted to the platform's style.
QString AppLocalizationsZh::messageSavedTo(const QString& path) const {
    return QStringLiteral("已保存到：") + path;
}

QString AppLocalizationsZh::messageSaveFailed(const QString& error) const {
    return QStringLiteral("另存为失败：") + error;
}

// Composer: the input bar, its paste preview sheet.

QString AppLocalizationsZh::composerHint() const {
    return QStringLiteral("输入消息...");
}

QString AppLocalizationsZh::composerCancelReply() const {
    return QStringLiteral("取消");
}

QString AppLocalizationsZh::composerMore() const {
    return QStringLiteral("更多");
}

QString AppLocalizationsZh::composerCollapse() const {
    return QStringLiteral("收起");
}

QString AppLocalizationsZh::composerNotVip() const {
    return QStringLiteral("您不是vip用户");
}

QString AppLocalizationsZh::composerUploadBusy() const {
    return QStringLiteral("当前已有文件在上传中，请稍候再上传");
}

QString AppLocalizationsZh::pastePreviewTitle() const {
    return QStringLiteral("发送粘贴的内容");
}

// Repeats the word used by chatDialogCancel and composerCancelReply, each with its own method so
// that one place can change alone.
QString AppLocalizationsZh::pastePreviewCancel() const {
    return QStringLiteral("取消");
}

QString AppLocalizationsZh::pastePreviewSend() const {
    return QStringLiteral("发送");
}

// A whole label in itself, not a prefix: it is shown where a file has no name, so nothing is to be
// appended.
QString AppLocalizationsZh::pastePreviewUntitled() const {
    return QStringLiteral("未命名文件");
}
