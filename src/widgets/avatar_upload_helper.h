#pragma once

#include "session/avatar_upload_result.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

class QWidget;

// An avatar picked and cut to its square: the JPEG bytes and the name to upload them under. The pick
// leaves the local path empty, so the upload sends the bytes.
struct SquaredAvatarPick {
    QByteArray bytes;
    QString fileName;
    std::optional<QString> localPath;
};

// Lets the user pick one picture, cuts its centred square (at most 1024 px, JPEG) and asks in a dialog
// titled `title` whether to use it. Nothing when the user cancels anywhere, the picture cannot be read,
// or `context` is gone meanwhile; a failing dialog is logged. The name is the picked file's, else
// `fallbackFileName`.
QCoro::Task<std::optional<SquaredAvatarPick>>
pickAndCropSquareAvatar(QWidget* context, QString title,
                        QString fallbackFileName = QStringLiteral("avatar.jpg"));

// Uploads a pick as an "image" by the multipart protocol under the business tag `biz` ("playerAvatar",
// "groupAvatar", "communityAvatar"). Refusals are values; a time-out or another error of the upload
// itself is thrown on to the caller.
QCoro::Task<AvatarUploadResult> uploadSquaredAvatar(QString biz, SquaredAvatarPick pick);
