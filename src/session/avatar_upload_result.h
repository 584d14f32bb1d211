#pragma once

#include "models/avatar_media_model.h"

#include <QString>
#include <QtGlobal>

#include <optional>

class AppLocalizations;

// Why an avatar upload gave no avatar, in the order the upload checks them.
enum class AvatarUploadFailReason {
    configLoadFailed,
    configMissingMaxSize,
    fileTooLarge,
    multipartMissing,
    uploadFailed,
};

// The outcome of uploadSquaredAvatar: the stored reference, or why there is none.
struct AvatarUploadResult {
    std::optional<AvatarUploadFailReason> failReason;
    std::optional<AvatarMediaModel> avatarMedia;
    std::optional<qint64> maxSizeMb; // only with fileTooLarge

    bool success() const { return avatarMedia && !avatarMedia->path.trimmed().isEmpty(); }

    static AvatarUploadResult ok(AvatarMediaModel avatarMedia);
    static AvatarUploadResult fail(AvatarUploadFailReason reason, std::optional<qint64> maxSizeMb = {});
};

// The text to show for a failed avatar upload. With `l10n`, in its language; without, the short Chinese
// forms. `maxSizeMb` absent reads as 0.
QString describeAvatarUploadFail(AvatarUploadFailReason reason, std::optional<qint64> maxSizeMb,
                                 const AppLocalizations* l10n = nullptr);
