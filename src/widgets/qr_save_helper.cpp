#include "widgets/qr_save_helper.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QPixmap>
#include <QSaveFile>
#include <QStandardPaths>
#include <QWidget>

#include <stdexcept>

namespace QrSaveHelper {

namespace {

constexpr qreal kPixelRatio = 3.0;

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
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        throw std::runtime_error(
            QStringLiteral("cannot write %1: %2").arg(path, file.errorString()).toStdString());
    }
    return path;
}

} // namespace

std::optional<QByteArray> renderQrToBytes(QWidget* widget) {
    if (!widget || widget->width() <= 0 || widget->height() <= 0) {
        return std::nullopt;
    }
    QPixmap picture(widget->size() * kPixelRatio);
    picture.setDevicePixelRatio(kPixelRatio);
    picture.fill(Qt::transparent);
    widget->render(&picture, QPoint(), QRegion(), QWidget::DrawChildren);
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

void setFoldersForTests(std::optional<QString> downloads, std::optional<QString> documents) {
    downloadsOverride() = std::move(downloads);
    documentsOverride() = std::move(documents);
}

} // namespace QrSaveHelper
