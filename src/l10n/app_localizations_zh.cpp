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

QString AppLocalizationsZh::chatSensitiveWordRejectedTip() const {
    return QStringLiteral("消息包含违规内容，已取消发送");
}

QString AppLocalizationsZh::chatSendResendImpossibleRechoose() const {
    return QStringLiteral("该消息无法直接重发，请重新选择文件");
}

QString AppLocalizationsZh::chatSendResendFailedWithError(const QString& error) const {
    return QStringLiteral("重发失败：") + error;
}

QString AppLocalizationsZh::chatRecallFailed() const {
    return QStringLiteral("撤回失败，请稍后重试");
}

QString AppLocalizationsZh::chatRecallFailedWithMessage(const QString& message) const {
    return QStringLiteral("撤回失败：") + message;
}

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

QString AppLocalizationsZh::chatUploadMissingConfig() const {
    return QStringLiteral("无上传配置，无法发送文件/图片/视频");
}

QString AppLocalizationsZh::chatUploadFileTooLarge(const QString& fileName, qint64 maxMb) const {
    return fileName + QStringLiteral("超过大小上限(%1MB)，请选择更小的文件").arg(maxMb);
}

QString AppLocalizationsZh::avatarUploadConfigLoadFailed() const {
    return QStringLiteral("上传配置加载失败，请稍后重试");
}

QString AppLocalizationsZh::avatarUploadConfigMissingMaxSize() const {
    return QStringLiteral("上传配置缺少有效的图片大小上限");
}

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

QString AppLocalizationsZh::pastePreviewCancel() const {
    return QStringLiteral("取消");
}

QString AppLocalizationsZh::pastePreviewSend() const {
    return QStringLiteral("发送");
}

QString AppLocalizationsZh::pastePreviewUntitled() const {
    return QStringLiteral("未命名文件");
}
