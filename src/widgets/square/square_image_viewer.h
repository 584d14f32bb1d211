#pragma once

#include "widgets/zoom_pan.h"

#include <QImage>
#include <QPointF>
#include <QWidget>

class QToolButton;

// A picture over the whole window on black, zoomed with the wheel and moved by dragging; the back arrow
// closes it.
class SquareImageViewer : public QWidget {
    Q_OBJECT
public:
    // Covers `window` and loads `url` (http(s) only).
    static SquareImageViewer* open(QWidget* window, const QString& url);

    QString url() const { return m_url; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    SquareImageViewer(QWidget* window, QString url);

    QString m_url;
    QImage m_image;
    bool m_failed = false;
    ZoomPan m_zoomPan;
    QToolButton* m_back = nullptr;
};
