// The baseline of the start-up benchmark: a bare Qt Widgets window of the client's size, linked with Qt
// Widgets only, reporting its first exposure and resident memory the way the client's child does.

#include <QApplication>
#include <QFile>
#include <QWidget>
#include <QWindow>

#include <cstdio>
#include <ctime>

namespace {

long long monotonicNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

long long residentKb() {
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

class Probe : public QObject {
public:
    explicit Probe(QWidget* window)
        : m_window(window) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (!m_done && event->type() == QEvent::Expose && watched == m_window->windowHandle()) {
            m_done = true;
            const long long exposed = monotonicNs();
            QMetaObject::invokeMethod(
                this,
                [exposed] {
                    std::printf("exposed_ns=%lld rss_kb=%lld\n", exposed, residentKb());
                    std::fflush(stdout);
                    QCoreApplication::quit();
                },
                Qt::QueuedConnection);
        }
        return false;
    }

private:
    QWidget* m_window;
    bool m_done = false;
};

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget window;
    Probe probe(&window);
    app.installEventFilter(&probe);
    window.resize(1280, 800);
    window.show();
    return app.exec();
}
