#include "app/app_startup.h"
#include "app/app_window.h"
#include "local/message_local_store.h"
#include "platform/first_frame_warm_up.h"
#include "utils/async/spawn_detached.h"

#include <QApplication>

int main(int argc, char** argv) {
    startFirstFrameWarmUp();
    QApplication app(argc, argv);
    configureApplication();

    AppWindow window;
    spawnDetached(&window, startClient(window), QStringLiteral("[Startup]"));
    const int code = app.exec();
    // Before the window and the statics go: queued message writes land and the file is closed.
    MessageLocalStore::closeBeforeExit();
    return code;
}
