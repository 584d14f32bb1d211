/*
 * Holds the root view edge to edge in a layout without margins and renames the window whenever the
 * settings change, since the language may be among them.
 */
#include "app/app_window.h"

#include "l10n/app_localizations.h"
#include "settings/settings_service.h"
#include "ui_platform/window_control.h"

#include <QVBoxLayout>

AppWindow::AppWindow(QWidget* parent)
    : QWidget(parent)
    , m_control(new WindowControl(this)) {
    setObjectName(QStringLiteral("appWindow"));
    // The title the system shows follows the language setting; the custom title bar keeps "Pelora".
    setWindowTitle(AppLocalizations::current().appTitle());
    connect(&SettingsService::instance(), &SettingsService::changed, this,
            [this] { setWindowTitle(AppLocalizations::current().appTitle()); });
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
}

void AppWindow::setRootView(QWidget* rootView) {
    if (m_rootView) {
        layout()->removeWidget(m_rootView);
        // Deleted only back in the event loop, so the old view may itself ask for its replacement.
        m_rootView->deleteLater();
    }
    m_rootView = rootView;
    layout()->addWidget(rootView);
}
