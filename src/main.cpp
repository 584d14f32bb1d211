#include "app/app_startup.h"
#include "app/app_window.h"
#include "local/message_local_store.h"
#include "platform/font_configuration_warm_up.h"
#include "state/settings_service.h"
#include "utils/async/spawn_detached.h"
#include "utils/log.h"

#include <QApplication>
#include <QCoro/QCoroTask>

#include <clocale>
#include <exception>

namespace {

// Without its settings the client cannot run; end the process rather than wait with no window.
void abandonStart(const QString& reason) {
    logDebug(QStringLiteral("[Startup]"), QStringLiteral("settings could not be loaded: %1").arg(reason));
    QMetaObject::invokeMethod(
        qApp, [] { QCoreApplication::exit(1); }, Qt::QueuedConnection);
}

QCoro::Task<> start(AppWindow& window) {
    try {
        QCoro::Task<> initializing = SettingsService::instance().init();
        co_await std::move(initializing);
    } catch (const std::exception& e) {
        abandonStart(QString::fromUtf8(e.what()));
        co_return;
    } catch (...) {
        abandonStart(QStringLiteral("unknown error"));
        co_return;
    }
    // Not awaited: the window shows itself when ready while the root view starts.
    setupDesktopWindow(*window.control(), readWindowOpacity(SettingsService::instance()));
    window.setRootView(buildRootView(&window));
}

} // namespace

int main(int argc, char** argv) {
    startFontConfigurationWarmUp();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Pelora"));
    QApplication::setOrganizationName(QString());
    // QApplication has just adopted the system locale; libmpv refuses to start unless numbers are
    // C-formatted.
    std::setlocale(LC_NUMERIC, "C");

    AppWindow window;
    spawnDetached(&window, start(window), QStringLiteral("[Startup]"));
    const int code = app.exec();
    // Before the window and the statics go: queued message writes land and the file is closed.
    MessageLocalStore::closeBeforeExit();
    return code;
}
