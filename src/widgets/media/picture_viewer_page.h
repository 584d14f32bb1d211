#pragma once

#include "platform/exif_reader.h"
#include "widgets/zoom_pan.h"

#include <QImage>
#include <QPointF>
#include <QWidget>

#include <optional>

class ExifInfoOverlay;
class QToolButton;

// What both full-screen picture viewers share: the picture on a black backdrop at 90 %, zoomed (0.1x to
// 10x), panned and turned by quarters; a close button; zoom, rotation and EXIF buttons; the EXIF overlay;
// wheel zoom; and dismissal by dragging the picture down. The page covers the window it is opened over and
// deletes itself when closed.
class PictureViewerPage : public QWidget {
    Q_OBJECT
public:
    static constexpr qreal minZoom = 0.1;
    static constexpr qreal maxZoom = 10.0;
    static constexpr qreal buttonStep = 0.05;
    // How far the picture must be dragged down to close the page.
    static constexpr int dismissDistance = 120;
    // How long a page opened from a message's picture takes to fade in.
    static constexpr int heroFadeMs = 200;

    QString heroTag() const { return m_heroTag; }
    const std::optional<ExifMap>& exif() const { return m_exif; }
    qreal zoom() const { return m_zoomPan.zoom(); }
    int quarterTurns() const { return m_zoomPan.quarterTurns(); }
    bool exifVisible() const { return m_exifVisible; }
    // The picture drawn now (null while there is none).
    QImage shownPicture() const { return m_picture; }

    // The zoom controller's scale, clamped to minZoom..maxZoom.
    void setZoom(qreal zoom);
    void zoomIn();
    void zoomOut();
    void rotateLeft();
    void rotateRight();
    void toggleExif();

    // The controls, for tests; the EXIF toggle is null without an EXIF map.
    QToolButton* closeButton() const { return m_close; }
    QToolButton* zoomInButton() const { return m_zoomIn; }
    QToolButton* zoomOutButton() const { return m_zoomOut; }
    QToolButton* rotateLeftButton() const { return m_rotateLeft; }
    QToolButton* rotateRightButton() const { return m_rotateRight; }
    QToolButton* exifToggle() const { return m_exifToggle; }
    ExifInfoOverlay* exifOverlay() const { return m_overlay; }

protected:
    PictureViewerPage(QWidget* window, QString heroTag, std::optional<ExifMap> exif);

    // Shows `picture` (a null image shows nothing).
    void setPicture(const QImage& picture);
    // A progress bar 48 above the bottom edge: its value 0..1, or none to hide it.
    void setProgress(std::optional<double> progress);
    std::optional<double> progress() const { return m_progress; }
    // Shows the page over its window.
    void present();

    void paintEvent(QPaintEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QToolButton* makeButton(const QString& iconPath);
    void placeControls();
    void refreshExifToggle();

    QString m_heroTag;
    std::optional<ExifMap> m_exif;
    bool m_exifVisible = false;
    ZoomPan m_zoomPan;
    QImage m_picture;
    std::optional<double> m_progress;
    QPointF m_pressAt;
    bool m_pressed = false;
    bool m_dismissing = false;
    qreal m_dismissOffset = 0;
    QToolButton* m_close;
    QToolButton* m_zoomOut;
    QToolButton* m_zoomIn;
    QToolButton* m_rotateLeft;
    QToolButton* m_rotateRight;
    QToolButton* m_exifToggle = nullptr;
    ExifInfoOverlay* m_overlay;
};
