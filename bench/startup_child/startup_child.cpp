// The client's start as main.cpp runs it, reporting its first exposure and resident memory the way the bare
// window does. Started by startup_bench; linked like the client and with nothing of the benchmark library, so
// what it loads is what the client loads.

#include "../support/first_frame_probe.h"

#include "app/app_startup.h"
#include "app/app_window.h"
#include "platform/first_frame_warm_up.h"
#include "utils/async/spawn_detached.h"

#include <QApplication>

int main(int argc, char** argv) {
    startFirstFrameWarmUp();
    QApplication app(argc, argv);
    configureApplication();

    AppWindow window;
    FirstFrameProbe probe(&window);
    app.installEventFilter(&probe);
    spawnDetached(&window, startClient(window), QStringLiteral("[Startup]"));
    return app.exec();
}
