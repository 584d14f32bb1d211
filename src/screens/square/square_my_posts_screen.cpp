#include "screens/square/square_my_posts_screen.h"

#include "l10n/app_localizations.h"
#include "widgets/square/square_feed_list.h"

#include <QVBoxLayout>

SquareMyPostsScreen::SquareMyPostsScreen(QWidget* parent)
    : SquareFeedScreen(AppLocalizations::current().squareMyPosts(), false, parent) {
    start();
    m_list = makeList(QStringLiteral("mine"), AppLocalizations::current().squareEmptyMine());
    column()->addWidget(m_list, 1);
}

void SquareMyPostsScreen::updateLists() {
    updateList(m_list);
}
