// The client's start as main.cpp runs it, reporting its first exposure and resident memory the way the bare
// window does. Started by startup_bench; linked like the client and with nothing of the benchmark library, so
// what it loads is what the client loads.

#include "../support/first_expose_probe.h"

#include "app/app_startup.h"
#include "app/app_window.h"
#include "platform/font_configuration_warm_up.h"
#include "state/settings_service.h"
#include "utils/async/spawn_detached.h"

#include <QApplication>
#include <QCoro/QCoroTask>

#include <clocale>

namespace {

// The entry point's own sequence, as in main.cpp.
QCoro::Task<> startLikeMain(AppWindow& window) {
    QCoro::Task<> initializing = SettingsService::instance().init();
    co_await std::move(initializing);
    setupDesktopWindow(*window.control(), readWindowOpacity(SettingsService::instance()));
    window.setRootView(buildRootView(&window));
}

} // namespace

int main(int argc, char** argv) {
    startFontConfigurationWarmUp();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Pelora"));
    QApplication::setOrganizationName(QString());
    std::setlocale(LC_NUMERIC, "C");
    AppWindow window;
    FirstExposeProbe probe(&window);
    app.installEventFilter(&probe);
    spawnDetached(&window, startLikeMain(window), QStringLiteral("[Startup]"));
    return app.exec();
}
