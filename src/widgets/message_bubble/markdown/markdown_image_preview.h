#pragma once

#include "widgets/zoom_pan.h"

#include <QImage>
#include <QPointF>
#include <QWidget>

class ProgressRing;
class QLabel;
class QToolButton;

// A message picture full screen: a black page with a black title bar (back button and the title, when
// there is one) over a viewer zoomed with the wheel and moved by dragging. A ring turns while the picture
// loads; a broken-picture icon shows when it fails. Pictures load from http(s) addresses only.
class MarkdownImagePreview : public QWidget {
    Q_OBJECT
public:
    static constexpr int barHeight = 48;

    static MarkdownImagePreview* open(QWidget* window, const QString& url, const QString& title);

    QString url() const { return m_url; }
    QString title() const;
    bool isLoading() const;
    bool hasFailed() const { return m_failed; }
    bool hasPicture() const { return !m_image.isNull(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    MarkdownImagePreview(QWidget* window, QString url, const QString& title);
    void loaded(const std::optional<QImage>& image);

    QString m_url;
    QImage m_image;
    bool m_failed = false;
    ZoomPan m_zoomPan;
    QToolButton* m_back;
    QLabel* m_title;
    ProgressRing* m_ring;
};
