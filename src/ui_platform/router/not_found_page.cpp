/*
 * Builds a centred column with a title, the address that was not found and a Home button that
 * sends the router to "/".
 */
#include "ui_platform/router/not_found_page.h"

#include "ui_platform/router/router.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

NotFoundPage::NotFoundPage(Router* router, const QString& location, QWidget* parent)
    : QWidget(parent)
    , m_location(location) {
    setObjectName(QStringLiteral("notFoundPage"));
    // A plain child widget would otherwise let its parent's background show through.
    setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(this);
    layout->addStretch(1);
    auto* title = new QLabel(QStringLiteral("Page not found"), this);
    title->setTextFormat(Qt::PlainText);
    title->setAlignment(Qt::AlignCenter);
    QFont font = title->font();
    font.setPixelSize(22);
    font.setWeight(QFont::DemiBold);
    title->setFont(font);
    layout->addWidget(title);
    auto* address = new QLabel(location, this);
    address->setObjectName(QStringLiteral("notFoundLocation"));
    // The address is arbitrary text; without this the label could take it for rich text and render
    // its markup.
    address->setTextFormat(Qt::PlainText);
    address->setAlignment(Qt::AlignCenter);
    layout->addWidget(address);
    auto* home = new QPushButton(QStringLiteral("Home"), this);
    // The router may be gone by the time of the click; the button then does nothing.
    QPointer<Router> target(router);
    connect(home, &QPushButton::clicked, this, [target] {
        if (target) {
            target->go(QStringLiteral("/"));
        }
    });
    layout->addWidget(home, 0, Qt::AlignHCenter);
    layout->addStretch(1);
}
