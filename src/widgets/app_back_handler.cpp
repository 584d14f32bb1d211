/*
 * Wraps a page in a layout without margins and turns Escape, the back key or the mouse's back
 * button into one pop of the app router. Both handlers go through goBack() and accept the event
 * only when a page was popped; otherwise the base class gets it.
 */
#include "widgets/app_back_handler.h"

#include "paths/app_routes.h"
#include "ui_platform/router/router.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QVBoxLayout>

AppBackHandler::AppBackHandler(QWidget* child, const QString& navigatorKey, QWidget* parent)
    : QWidget(parent)
    , m_child(child)
    , m_navigatorKey(navigatorKey) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(child);
}

bool AppBackHandler::goBack() {
    Router* router = AppRoutes::router();
    if (!router || !router->canPop()) {
        return false;
    }
    router->pop();
    return true;
}

void AppBackHandler::keyPressEvent(QKeyEvent* event) {
    // The key is tested first, because goBack() pops as a side effect.
    if ((event->key() == Qt::Key_Escape || event->key() == Qt::Key_Back) && goBack()) {
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void AppBackHandler::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::BackButton && goBack()) {
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}
