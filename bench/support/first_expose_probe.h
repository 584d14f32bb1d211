#pragma once

// What both sides of the start-up benchmark report: the client's child and the bare window. Qt only, so the
// bare window links nothing of the client.

#include <QCoreApplication>
#include <QEvent>
#include <QFile>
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

inline qint64 residentKb() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) {
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
        }
    }
    return -1;
}

// Reports the first exposure of `window`, then the memory once the queued paint has run, and quits.
class FirstExposeProbe : public QObject {
public:
    explicit FirstExposeProbe(QWidget* window)
        : m_window(window) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (!m_exposedNs && event->type() == QEvent::Expose && m_window->windowHandle() &&
            watched == m_window->windowHandle()) {
            m_exposedNs = monotonicNs();
            QMetaObject::invokeMethod(
                this,
                [this] {
                    std::printf("exposed_ns=%lld rss_kb=%lld\n", static_cast<long long>(*m_exposedNs),
                                static_cast<long long>(residentKb()));
                    std::fflush(stdout);
                    QCoreApplication::quit();
                },
                Qt::QueuedConnection);
        }
        return false;
    }

private:
    QWidget* m_window;
    std::optional<qint64> m_exposedNs;
};
