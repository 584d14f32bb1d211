/*
 * Builds the outcomes of an avatar upload and words the failures for the user. Each factory fills
 * only the fields of its own outcome, so a result made here never carries both an avatar and a
 * fail reason.
 */
#include "session/avatar_upload_result.h"

#include "l10n/app_localizations.h"

// The path is not checked here: media with a blank path still makes success() false, with no fail
// reason set.
AvatarUploadResult AvatarUploadResult::ok(AvatarMediaModel avatarMedia) {
    AvatarUploadResult result;
    result.avatarMedia = std::move(avatarMedia);
    return result;
}

AvatarUploadResult AvatarUploadResult::fail(AvatarUploadFailReason reason, std::optional<qint64> maxSizeMb) {
    AvatarUploadResult result;
    result.failReason = reason;
    // A limit passed with another reason is dropped.
    if (reason == AvatarUploadFailReason::fileTooLarge) {
        result.maxSizeMb = maxSizeMb;
    }
    return result;
}

QString describeAvatarUploadFail(AvatarUploadFailReason reason, std::optional<qint64> maxSizeMb,
                                 const AppLocalizations* l10n) {
    const qint64 mb = maxSizeMb.value_or(0);
    switch (reason) {
    case AvatarUploadFailReason::configLoadFailed:
        return l10n ? l10n->avatarUploadConfigLoadFailed() : QStringLiteral("上传配置加载失败");
    case AvatarUploadFailReason::configMissingMaxSize:
        return l10n ? l10n->avatarUploadConfigMissingMaxSize()
                    : QStringLiteral("上传配置缺少有效的图片大小上限");
    case AvatarUploadFailReason::fileTooLarge:
        return l10n ? l10n->avatarUploadFileTooLarge(mb) : QStringLiteral("文件过大，最大允许 %1MB").arg(mb);
    case AvatarUploadFailReason::multipartMissing:
        return l10n ? l10n->avatarUploadMultipartMissing() : QStringLiteral("上传配置不可用");
    case AvatarUploadFailReason::uploadFailed:
        return l10n ? l10n->avatarUploadFailed() : QStringLiteral("上传失败");
    }
    // Reached only by a value outside the listed reasons, which reads as a general upload failure.
    return l10n ? l10n->avatarUploadFailed() : QStringLiteral("上传失败");
}
