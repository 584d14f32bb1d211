#pragma once

#include "flows/avatar_upload.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

class QWidget;

// Lets the user pick one picture, cuts its centred square (at most 1024 px, JPEG) and asks in a dialog
// titled `title` whether to use it. Nothing when the user cancels anywhere, the picture cannot be read,
// or `context` is gone meanwhile; a failing dialog is logged. The name is the picked file's, else
// `fallbackFileName`.
QCoro::Task<std::optional<SquaredAvatarPick>>
pickAndCropSquareAvatar(QWidget* context, QString title,
                        QString fallbackFileName = QStringLiteral("avatar.jpg"));
