#pragma once

#include "ui_platform/window_control.h"

#include <QCoro/QCoroTask>
#include <QString>

class AppWindow;
class QWidget;

// The window's opacity as stored, kept within 0.1 .. 1.0 so a bad value never hides the window.
double clampWindowOpacity(double value);

// Reads "windowOpacity" (default 1.0) from the settings service, clamped. A template so the service's
// header stays out of everything that includes this one.
template <typename Settings> double readWindowOpacity(const Settings& settings) {
    return clampWindowOpacity(settings.template getValue<double>(QStringLiteral("windowOpacity"), 1.0));
}

// The options the window opens with: no native title bar, 1280 x 800, centred, see-through, in the taskbar.
WindowOptions startWindowOptions();

// Starts preparing the window and returns at once; when it is ready it gets its minimum size and
// `opacity`, is shown active and takes the focus.
void setupDesktopWindow(WindowControl& control, double opacity);

// The root view with the router's pages, made inside `parent` (the window it goes into): moving a built
// tree into another widget restyles all of it once more.
QWidget* buildRootView(QWidget* parent = nullptr);

// The process-wide settings the application object needs once it exists: its names, and C-formatted numbers
// (libmpv refuses to start otherwise; QApplication has just adopted the system locale).
void configureApplication();

// The client's start once the application object exists: loads the settings, then prepares the window and
// gives it the root view. Without its settings the client cannot run: the process ends with code 1 rather
// than wait with no window.
QCoro::Task<> startClient(AppWindow& window);
