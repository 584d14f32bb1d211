#include "app/app_window.h"

#include "platform/window_control.h"

#include <QVBoxLayout>

AppWindow::AppWindow(QWidget* parent)
    : QWidget(parent)
    , m_control(new WindowControl(this)) {
    setObjectName(QStringLiteral("appWindow"));
    // The system's title follows the app's language once localised texts exist; until then the name.
    setWindowTitle(QStringLiteral("Pelora"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
}

void AppWindow::setRootView(QWidget* rootView) {
    if (m_rootView) {
        layout()->removeWidget(m_rootView);
        m_rootView->deleteLater();
    }
    m_rootView = rootView;
    layout()->addWidget(rootView);
}
