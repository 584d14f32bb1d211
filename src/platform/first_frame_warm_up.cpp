#include "platform/first_frame_warm_up.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QFontDatabase>

#include <fontconfig/fontconfig.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

struct WarmUp {
    std::thread thread;
    std::mutex mutex;
    std::condition_variable platformReady;
    bool ready = false;
    bool abandoned = false;

    void finish() {
        {
            std::lock_guard lock(mutex);
            abandoned = true;
        }
        platformReady.notify_all();
        if (thread.joinable()) {
            thread.join();
        }
    }
    // The process never ends under a running load.
    ~WarmUp() { finish(); }
};

WarmUp& warmUp() {
    static WarmUp instance;
    return instance;
}

} // namespace

void startFirstFrameWarmUp() {
    WarmUp& w = warmUp();
    if (w.thread.joinable()) {
        return;
    }
    // Runs inside the application object's constructor, once its platform (and so its font database) exists.
    qAddPreRoutine([] {
        WarmUp& w = warmUp();
        {
            std::lock_guard lock(w.mutex);
            w.ready = true;
        }
        w.platformReady.notify_all();
        // The font database belongs to the platform, which goes with the application object.
        QObject::connect(qApp, &QCoreApplication::aboutToQuit, [] { warmUp().finish(); });
    });
    w.thread = std::thread([&w] {
        FcInit();
        std::unique_lock lock(w.mutex);
        w.platformReady.wait(lock, [&w] { return w.ready || w.abandoned; });
        if (w.abandoned) {
            return;
        }
        lock.unlock();
        // Lists every installed font, the first time any text is measured; thread-safe, and done here it
        // no longer holds up the first page.
        QFontDatabase::families();
        // The first text set on a widget starts the platform's accessibility bridge, which connects to the
        // session bus. The connection is made once per process and kept, so done here, the first page finds
        // it made. Without a bus address that attempt (the system's auto-launch) takes milliseconds.
        QDBusConnection::sessionBus();
    });
}
