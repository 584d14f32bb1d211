#pragma once

#include <QImage>
#include <QWidget>

// The camera's live picture: the latest frame scaled to cover the whole area, its overflow cropped evenly.
class QrCameraView final : public QWidget {
public:
    QrCameraView();

    void setFrame(const QImage& frame);

    // The part of a frame of `frame` size shown in an area of `area` size.
    static QRectF coveredPart(const QSizeF& frame, const QSizeF& area);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage m_frame;
};
