#pragma once

// What both two-process agents share: the canvas that checks the peer's frames, one line out per event, and
// the test's commands in, one a line.
#include "platform/rtc/rtc_canvas_view.h"
#include "platform/rtc/synthetic_frame_painter.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QString>

#include <cstdio>
#include <functional>
#include <optional>
#include <unistd.h>

// A canvas that counts the frames carrying the peer's block code with rising capture times.
class CheckingCanvasView : public RtcCanvasView {
public:
    void presentFrame(const QImage& frame) override {
        RtcCanvasView::presentFrame(frame);
        const std::optional<SyntheticFramePainter::Code> code = SyntheticFramePainter::read(frame);
        if (!code || code->publisherHash != expectedHash) {
            return;
        }
        if (!lastCapture || qint32(code->captureLow - *lastCapture) > 0) {
            ++risingFrames;
        }
        lastCapture = code->captureLow;
    }

    quint32 expectedHash = 0;
    std::optional<quint32> lastCapture;
    int risingFrames = 0;
};

inline void say(const QString& line) {
    std::fprintf(stdout, "%s\n", qPrintable(line));
    std::fflush(stdout);
}

// Hands each line of stdin, trimmed, to `handle`; the application quits when stdin ends (the test went away).
class CommandInput {
public:
    explicit CommandInput(std::function<void(const QString&)> handle)
        : m_notifier(STDIN_FILENO, QSocketNotifier::Read) {
        QObject::connect(&m_notifier, &QSocketNotifier::activated, &m_notifier, [this, handle = std::move(handle)] {
            char buffer[256];
            const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (n <= 0) {
                QCoreApplication::quit();
                return;
            }
            m_pending.append(buffer, n);
            qsizetype end;
            while ((end = m_pending.indexOf('\n')) >= 0) {
                const QString line = QString::fromUtf8(m_pending.left(end)).trimmed();
                m_pending.remove(0, end + 1);
                handle(line);
            }
        });
    }

private:
    QSocketNotifier m_notifier;
    QByteArray m_pending;
};
