#include "app/app_startup.h"

#include "app/brindle_app.h"

#include <algorithm>
#include <cmath>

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
