/*
 * Draws a widget into a PNG in memory and writes those bytes to a folder. The drawing comes first,
 * on the caller's thread, because widgets may not be painted from a worker; only bytes and strings
 * then go to the worker. Both saving paths look up folders through the same test overrides and
 * write through the same helper, which reports failure by throwing.
 */
#include "widgets/qr_save_helper.h"

#include "utils/async/offload.h"
#include "utils/async/page_wait.h"
#include "utils/log.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QPainter>
#include <QPixmap>
#include <QSaveFile>
#include <QStandardPaths>
#include <QWidget>

#include <stdexcept>

namespace QrSaveHelper {

namespace {

const QString kQrSaveTag = QStringLiteral("[QrSave]");

// Unset means the platform's folder is used, while a set but empty string means there is none. The
// caller gets a reference so that setFoldersForTests can replace the value.
std::optional<QString>& downloadsOverride() {
    static std::optional<QString> folder;
    return folder;
}

std::optional<QString>& documentsOverride() {
    static std::optional<QString> folder;
    return folder;
}

// An existing folder of that kind, or empty: a folder the platform names but that is not there counts as
// none, since writing into it would fail.
QString existingFolder(const std::optional<QString>& override, QStandardPaths::StandardLocation location) {
    const QString folder = override ? *override : QStandardPaths::writableLocation(location);
    return !folder.isEmpty() && QDir(folder).exists() ? folder : QString();
}

QString writeInto(const QString& folder, const QByteArray& bytes, const QString& fileName) {
    const QString path = QDir(folder).filePath(fileName);
    // QSaveFile writes to a temporary file and puts it in place on commit, so a failed write
    // leaves an older file of that name intact.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        throw std::runtime_error(
            QStringLiteral("cannot write %1: %2").arg(path, file.errorString()).toStdString());
    }
    return path;
}

} // namespace

std::optional<QByteArray> renderQrToBytes(QWidget* widget, qreal pixelRatio) {
    if (!widget || !widget->isVisible() || pixelRatio <= 0) {
        return std::nullopt;
    }
    // LayoutPicture is no QWidget, so only a dynamic_cast can find it on a widget that inherits
    // both.
    const auto* layoutPicture = dynamic_cast<const LayoutPicture*>(widget);
    const QSize size = layoutPicture ? layoutPicture->layoutSize() : widget->size();
    if (size.isEmpty()) {
        return std::nullopt;
    }
    QPixmap picture(size * pixelRatio);
    // With the ratio set before painting, the painter works in layout units: a width of 220 at
    // ratio 3 fills 660 pixels.
    picture.setDevicePixelRatio(pixelRatio);
    picture.fill(Qt::transparent);
    if (layoutPicture) {
        QPainter painter(&picture);
        layoutPicture->paintLayout(painter);
    } else {
        // DrawChildren without DrawWindowBackground leaves the widget's own background out, so
        // uncovered parts stay transparent.
        widget->render(&picture, QPoint(), QRegion(), QWidget::DrawChildren);
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::WriteOnly) || !picture.save(&buffer, "PNG") || bytes.isEmpty()) {
        return std::nullopt;
    }
    return bytes;
}

QString fallbackSaveGetPath(const QByteArray& bytes, const QString& fileName) {
    QString folder = existingFolder(downloadsOverride(), QStandardPaths::DownloadLocation);
    if (folder.isEmpty()) {
        folder = existingFolder(documentsOverride(), QStandardPaths::DocumentsLocation);
    }
    if (folder.isEmpty()) {
        folder = QDir::tempPath();
    }
    return writeInto(folder, bytes, fileName);
}

QCoro::Task<bool> saveQrCodeToDownloads(QWidget* widget, QString fileName) {
    const std::optional<QByteArray> bytes = renderQrToBytes(widget, 1.0);
    if (!bytes || bytes->isEmpty()) {
        logDebug(kQrSaveTag, QStringLiteral("保存二维码失败: nothing drawn"));
        co_return false;
    }
    // Unlike fallbackSaveGetPath, this takes no other folder when downloads is missing.
    const QString folder = existingFolder(downloadsOverride(), QStandardPaths::DownloadLocation);
    if (folder.isEmpty()) {
        logDebug(kQrSaveTag, QStringLiteral("保存二维码失败: no downloads folder"));
        co_return false;
    }
    // Shared ownership keeps the flag valid for whichever of the worker and this coroutine ends
    // last.
    auto written = std::make_shared<bool>(false);
    PageWait<> writing = whilePageLives(widget, runOnWorker([bytes = *bytes, folder, fileName, written] {
        // writeInto throws on failure; catching it here leaves the flag false, which becomes the
        // result.
        try {
            writeInto(folder, bytes, fileName);
            *written = true;
        } catch (const std::exception& e) {
            logDebug(kQrSaveTag, QStringLiteral("保存二维码失败: ") + QString::fromUtf8(e.what()));
        }
    }));
    co_await std::move(writing);
    co_return *written;
}

void setFoldersForTests(std::optional<QString> downloads, std::optional<QString> documents) {
    downloadsOverride() = std::move(downloads);
    documentsOverride() = std::move(documents);
}

} // namespace QrSaveHelper
