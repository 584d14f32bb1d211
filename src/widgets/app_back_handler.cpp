#include "widgets/app_back_handler.h"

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
