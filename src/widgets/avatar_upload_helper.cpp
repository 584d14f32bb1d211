/*
 * Takes the user from a permission request through a file dialog and a crop on a worker thread to
 * a confirm dialog, all in one coroutine. The waits are tied to the application object, not to the
 * widget, so the code itself must look at the guarded view after a wait before it uses the widget
 * again. A cancel, a failure and a vanished widget all answer nullopt, so the caller cannot tell
 * them apart.
 */
#include "widgets/avatar_upload_helper.h"

#include "ui_platform/file_dialogs.h"
#include "utils/async/page_wait.h"
#include "utils/avatar_square_crop.h"
#include "utils/log.h"
#include "widgets/account/avatar_crop_confirm_dialog.h"
#include "widgets/permission_rationale.h"

#include <QCoreApplication>
#include <QCoro/QCoroFuture>
#include <QPointer>
#include <QWidget>
#include <QtConcurrent/QtConcurrentRun>

namespace {

const QString kAvatarUploadHelperTag = QStringLiteral("[AvatarUpload]");

} // namespace

QCoro::Task<std::optional<SquaredAvatarPick>> pickAndCropSquareAvatar(QWidget* context, QString title,
                                                                      QString fallbackFileName) {
    // Turns null when the widget is destroyed during a wait; the raw `context` must not be touched
    // after the first co_await.
    const QPointer<QWidget> view(context);
    PageWait<bool> asking =
        whilePageLives(
            QCoreApplication::instance(), PermissionRationale::request(context, PermissionRationaleType::galleryReadImagePicker));
    const bool allowed = co_await std::move(asking);
    if (!allowed || !view) {
        co_return std::nullopt;
    }

    QList<PickedFile> picked;
    try {
        FileDialogs::OpenOptions options;
        options.title = title;
        options.type = FileDialogs::FileType::image;
        options.withData = true;
        PageWait<QList<PickedFile>> picking =
            whilePageLives(QCoreApplication::instance(), FileDialogs::instance().pickFiles(view, options));
        picked = co_await std::move(picking);
    } catch (const std::exception& e) {
        logDebug(kAvatarUploadHelperTag, QStringLiteral("pickFiles error: ") + QString::fromUtf8(e.what()));
        co_return std::nullopt;
    }
    if (picked.isEmpty() || !view) {
        co_return std::nullopt;
    }
    const PickedFile& file = picked.first();
    const QString fileName = file.name.trimmed().isEmpty() ? fallbackFileName : file.name;
    // The options asked for the data, so a pick without bytes counts as unreadable; its path is
    // not tried.
    if (!file.bytes || file.bytes->isEmpty()) {
        co_return std::nullopt;
    }

    // Decoding a photo takes long enough to freeze the window: a worker does the cut.
    const QByteArray source = *file.bytes;
    PageWait<AvatarSquareCrop::Result> cutting =
        whilePageLives(
            QCoreApplication::instance(), QtConcurrent::run([source] { return AvatarSquareCrop::centerCropSquareBytes(source); }));
    const AvatarSquareCrop::Result cut = co_await std::move(cutting);
    if (cut.jpeg.isEmpty() || !view) {
        co_return std::nullopt;
    }
    PageWait<bool> confirming = whilePageLives(QCoreApplication::instance(), showAvatarCropConfirmDialog(view, title, cut.preview));
    const bool use = co_await std::move(confirming);
    if (!use) {
        co_return std::nullopt;
    }
    co_return SquaredAvatarPick{cut.jpeg, fileName, std::nullopt};
}
