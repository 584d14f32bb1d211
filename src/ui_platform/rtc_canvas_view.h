#pragma once

#include "platform/rtc/rtc_canvas.h"

#include <QImage>
#include <QWidget>

// The canvas view an engine draws a stream or the preview into: it paints the latest frame scaled to fill
// the widget, cropping what sticks out. The same widget lives from the engine's createCanvasView to its
// destroyCanvasView; screens reparent it into their layouts, never recreate it.
class RtcCanvasView : public QWidget, public RtcFrameSink {
    Q_OBJECT
    Q_INTERFACES(RtcFrameSink)
public:
    explicit RtcCanvasView(QWidget* parent = nullptr);

    void presentFrame(const QImage& frame) override;

    QImage frame() const { return m_frame; }
    int frameCount() const { return m_frameCount; }

    // Makes RtcCanvasView the view object of every engine canvas from now on.
    static void installAsCanvasFactory();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage m_frame;
    int m_frameCount = 0;
};
