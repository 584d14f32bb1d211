#pragma once

#include "widgets/avatar_upload_helper.h"
#include "widgets/confirm_dialog.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QVariant>

#include <any>
#include <functional>
#include <optional>

class QWidget;

// What the community pages show and where they go; the application's unless a test says otherwise.
struct CommunityPageHooks {
    std::function<void(const QString& text)> toast;
    // Stacks a page and completes with what it is popped with.
    std::function<QCoro::Task<QVariant>(QString location, std::any extra)> push;
    // Replaces the location.
    std::function<void(const QString& location)> go;
    // Closes the page with its result.
    std::function<void(const QVariant& value)> pop;
    std::function<QCoro::Task<std::optional<bool>>(QWidget* context, ConfirmDialogTexts texts)> confirm;
    std::function<QCoro::Task<std::optional<SquaredAvatarPick>>(QWidget* context, QString title)> pickAvatar;

    static CommunityPageHooks defaults();
};
