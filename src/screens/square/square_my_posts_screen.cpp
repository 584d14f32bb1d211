/*
 * Shows the viewer's own posts by putting one "mine" list under the shared bar and tag row, with a
 * back button in front of the heading. Tag changes come in through updateLists(), which refreshes
 * that single list.
 */
#include "screens/square/square_my_posts_screen.h"

#include "l10n/app_localizations.h"
#include "l10n/square_texts.h"
#include "paths/app_routes.h"
#include "theme/app_theme.h"
#include "ui_platform/router/router.h"
#include "widgets/square/square_feed_list.h"
#include "widgets/square/square_icons.h"
#include "widgets/square/square_page_parts.h"

#include <QHBoxLayout>
#include <QToolButton>
#include <QVBoxLayout>

SquareMyPostsScreen::SquareMyPostsScreen(QWidget* parent)
    : SquareFeedScreen(AppLocalizations::current().squareMyPosts(), false, parent) {
    // The page is pushed over the square: without a way back the user is stuck on it.
    const ThemeTokens& tokens = AppTheme::current();
    const QColor icon = tokens.appBarIconColor.isValid() ? tokens.appBarIconColor : tokens.scheme.onSurface;
    m_back = SquarePageParts::barButton(SquareIcons::back(22, icon, devicePixelRatioF()), SquareTexts::back(),
                                        QStringLiteral("myPostsBack"));
    connect(m_back, &QToolButton::clicked, this, [] {
        if (Router* router = AppRoutes::router(); router && router->canPop()) {
            router->pop();
        }
    });
    appBar()->setContentsMargins(tokens.spacingSmall, 0, tokens.spacingSmall, 0);
    // Index 0 puts the button before the heading that the base class has already added; the
    // spacing then goes in between them.
    appBar()->insertWidget(0, m_back);
    appBar()->insertSpacing(1, 4);

    // Must run before makeList(), which copies the viewer's id and position that start() loads.
    start();
    m_list = makeList(QStringLiteral("mine"), AppLocalizations::current().squareEmptyMine());
    column()->addWidget(m_list, 1);
}

void SquareMyPostsScreen::updateLists() {
    updateList(m_list);
}
