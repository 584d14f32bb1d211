#pragma once

// What both sides of the start-up benchmark report: the client's child and the bare window. Qt only, so the
// bare window links nothing of the client.

#include "process_usage.h"

#include <QCoreApplication>
#include <QEvent>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <cstdio>
#include <ctime>
#include <optional>

inline qint64 monotonicNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return qint64(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// True when every pixel of `frame` has one colour: a window exposed before it has anything to show.
inline bool isUniform(const QImage& frame) {
    const QImage rgb = frame.convertToFormat(QImage::Format_RGB32);
    if (rgb.isNull()) {
        return true;
    }
    const QRgb first = rgb.pixel(0, 0);
    for (int y = 0; y < rgb.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
        for (int x = 0; x < rgb.width(); ++x) {
            if (line[x] != first) {
                return false;
            }
        }
    }
    return true;
}

// Reports when `window` first shows something: its first exposure is handled here, at once, so the timestamp
// falls after that frame is painted and handed to the platform (a window is exposed before its first paint,
// so the exposure alone would leave out the drawing of the first frame, text and all). Then the memory and
// whether the frame the platform holds for the window (the X server's pixels on xcb, the backing store
// offscreen) is one flat colour, and quits. Memory is read before the grab, which allocates a frame of its
// own.
class FirstFrameProbe : public QObject {
public:
    explicit FirstFrameProbe(QWidget* window)
        : m_window(window) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (m_handling || m_shownNs || event->type() != QEvent::Expose || !m_window->windowHandle() ||
            watched != m_window->windowHandle()) {
            return false;
        }
        m_handling = true;
        watched->event(event);
        m_shownNs = monotonicNs();
        QMetaObject::invokeMethod(
            this,
            [this] {
                const qint64 rssKb = residentKb();
                QWindow* handle = m_window->windowHandle();
                const QImage frame = handle->screen()->grabWindow(handle->winId()).toImage();
                std::printf("shown_ns=%lld rss_kb=%lld blank=%d\n", static_cast<long long>(*m_shownNs),
                            static_cast<long long>(rssKb), isUniform(frame) ? 1 : 0);
                std::fflush(stdout);
                QCoreApplication::quit();
            },
            Qt::QueuedConnection);
        return true;
    }

private:
    QWidget* m_window;
    std::optional<qint64> m_shownNs;
    bool m_handling = false;
};
