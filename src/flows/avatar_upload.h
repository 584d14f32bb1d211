#pragma once

#include "session/avatar_upload_result.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

// An avatar picked and cut to its square: the JPEG bytes and the name to upload them under. The pick
// leaves the local path empty, so the upload sends the bytes.
struct SquaredAvatarPick {
    QByteArray bytes;
    QString fileName;
    std::optional<QString> localPath;
};

// Uploads a pick as an "image" by the multipart protocol under the business tag `biz` ("playerAvatar",
// "groupAvatar", "communityAvatar"). Refusals are values; a time-out or another error of the upload
// itself is thrown on to the caller.
QCoro::Task<AvatarUploadResult> uploadSquaredAvatar(QString biz, SquaredAvatarPick pick);
