#include "screens/square/square_my_posts_screen.h"

#include "l10n/app_localizations.h"
#include "widgets/square/square_feed_list.h"

#include <QVBoxLayout>

SquareMyPostsScreen::SquareMyPostsScreen(QWidget* parent)
    : SquareFeedScreen(AppLocalizations::current().squareMyPosts(), false, parent) {
    start();
    SquareFeedList::Params p;
    p.feedType = QStringLiteral("mine");
    p.tagId = selectedTagId();
    p.isZh = isZh();
    p.currentUserId = currentUserId();
    p.latitude = latitude();
    p.longitude = longitude();
    p.onCompose = [this] { return openCompose(); };
    p.emptyText = AppLocalizations::current().squareEmptyMine();
    m_list = new SquareFeedList(std::move(p));
    m_list->setObjectName(QStringLiteral("square-feed-mine"));
    column()->addWidget(m_list, 1);
}

void SquareMyPostsScreen::updateLists() {
    SquareFeedList::Params p = m_list->params();
    p.tagId = selectedTagId();
    p.currentUserId = currentUserId();
    p.latitude = latitude();
    p.longitude = longitude();
    m_list->setParams(std::move(p));
}
