#pragma once

#include "widgets/media/picture_viewer_page.h"

#include <QByteArray>

#include <optional>

// One picture full screen, from memory, a web address (http or https) or a local file.
class ImageLightbox : public PictureViewerPage {
    Q_OBJECT
public:
    enum class Source { bytes, web, file, none };

    // Covers `window` and starts loading.
    static ImageLightbox* open(QWidget* window, const QString& path, std::optional<QByteArray> bytes,
                               const QString& heroTag, std::optional<ExifMap> exif);

    QString path() const { return m_path; }
    const std::optional<QByteArray>& bytes() const { return m_bytes; }
    // Bytes when present; else the web when the trimmed, lower-cased path starts with "http://" or
    // "https://"; else the file at the path (none for a blank path).
    static Source sourceFor(const QString& path, const std::optional<QByteArray>& bytes);
    Source source() const { return sourceFor(m_path, m_bytes); }
    bool isLoading() const { return m_loading; }

private:
    ImageLightbox(QWidget* window, QString path, std::optional<QByteArray> bytes, const QString& heroTag,
                  std::optional<ExifMap> exif);

    QString m_path;
    std::optional<QByteArray> m_bytes;
    bool m_loading = true;
};

// Loads the picture of a viewer off the UI thread: decoded bytes, a file or a web address.
namespace ViewerPictures {
QCoro::Task<QImage> fromBytes(QByteArray bytes);
QCoro::Task<QImage> fromFile(QString path);
QCoro::Task<QImage> fromWeb(QString url);
} // namespace ViewerPictures
