/*
 * Builds a fixed-height bar with an optional back button and a title that takes the remaining
 * width, and offers a guarded pop of the current route as a ready-made back action.
 */
#include "widgets/account/account_page_bar.h"

#include "paths/app_routes.h"
#include "theme/app_theme.h"
#include "ui_platform/router/router.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

AccountPageBar::AccountPageBar(const QString& title, std::function<void()> onBack, QWidget* parent)
    : QWidget(parent) {
    const ThemeTokens& tokens = AppTheme::current();
    setFixedHeight(52);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(tokens.spacingMedium, 0, tokens.spacingLarge, 0);
    row->setSpacing(tokens.spacingSmall);
    // An empty std::function tests false; m_back then stays null, so callers of backButton() must
    // check it.
    if (onBack) {
        m_back = new QPushButton(QStringLiteral("‹"));
        m_back->setObjectName(QStringLiteral("pageBack"));
        m_back->setFlat(true);
        m_back->setFixedSize(36, 36);
        m_back->setToolTip(tr("Back"));
        QFont f = m_back->font();
        f.setPointSizeF(f.pointSizeF() * 1.8);
        m_back->setFont(f);
        // The bar is the connection's context object, so the callback cannot run once the bar is
        // destroyed.
        connect(m_back, &QPushButton::clicked, this, std::move(onBack));
        row->addWidget(m_back);
    }
    m_title = new QLabel(title);
    m_title->setObjectName(QStringLiteral("pageTitle"));
    // Titles can be names or documents' titles from the service.
    m_title->setTextFormat(Qt::PlainText);
    QFont f = m_title->font();
    f.setPointSizeF(f.pointSizeF() * 1.3);
    f.setBold(true);
    m_title->setFont(f);
    row->addWidget(m_title, 1);
}

void popAccountPage() {
    // Both checks matter: there may be no router, and the route at the bottom of the stack must
    // stay.
    if (Router* router = AppRoutes::router(); router && router->canPop()) {
        router->pop();
    }
}
