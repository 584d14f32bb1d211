#include "app/app_startup.h"

#include "app/app_window.h"
#include "app/brindle_app.h"
#include "settings/settings_service.h"
#include "utils/bundled_image.h"
#include "utils/log.h"

#include <QApplication>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <exception>

double clampWindowOpacity(double value) {
    if (std::isnan(value)) {
        return 1.0;
    }
    return std::clamp(value, 0.1, 1.0);
}

WindowOptions startWindowOptions() {
    WindowOptions options;
    options.titleBarHidden = true;
    options.size = QSize(1280, 800);
    options.center = true;
    options.transparentBackground = true;
    options.skipTaskbar = false;
    return options;
}

void setupDesktopWindow(WindowControl& control, double opacity) {
    // The control runs the callback itself, so it is alive whenever the callback runs.
    control.waitUntilReadyToShow(startWindowOptions(), [&control, opacity] {
        control.setMinimumSize(QSize(400, 700));
        control.setOpacity(opacity);
        control.show();
        control.focus();
    });
}

QWidget* buildRootView(QWidget* parent) {
    return new BrindleApp(parent);
}

void configureApplication() {
    QApplication::setApplicationName(QStringLiteral("Pelora"));
    QApplication::setOrganizationName(QString());
    std::setlocale(LC_NUMERIC, "C");
    // The title bar's logo is in the first frame; decoded beside the building of the root view.
    prefetchBundledImage(QStringLiteral(":/assets/logo.png"));
}

namespace {

void abandonStart(const QString& reason) {
    logDebug(QStringLiteral("[Startup]"), QStringLiteral("settings could not be loaded: %1").arg(reason));
    QMetaObject::invokeMethod(
        qApp, [] { QCoreApplication::exit(1); }, Qt::QueuedConnection);
}

} // namespace

QCoro::Task<> startClient(AppWindow& window) {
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
