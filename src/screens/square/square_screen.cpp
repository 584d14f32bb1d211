#include "screens/square/square_screen.h"

#include "l10n/app_localizations.h"
#include "widgets/square/square_feed_list.h"

#include <QStackedWidget>
#include <QTabBar>
#include <QVBoxLayout>

SquareScreen::SquareScreen(QWidget* parent)
    : SquareFeedScreen(AppLocalizations::current().squareTitle(), true, parent) {
    const AppLocalizations& texts = AppLocalizations::current();
    m_tabs = new QTabBar;
    m_tabs->setExpanding(true);
    m_tabs->setDrawBase(false);
    m_tabs->addTab(texts.squareTabForYou());
    m_tabs->addTab(texts.squareTabFriends());
    column()->insertWidget(1, m_tabs);

    m_pages = new QStackedWidget;
    const auto params = [this](const QString& feedType) {
        SquareFeedList::Params p;
        p.feedType = feedType;
        p.tagId = selectedTagId();
        p.isZh = isZh();
        p.currentUserId = currentUserId();
        p.latitude = latitude();
        p.longitude = longitude();
        p.onCompose = [this] { return openCompose(); };
        return p;
    };
    start();
    m_recommend = new SquareFeedList(params(QStringLiteral("recommend")));
    m_recommend->setObjectName(QStringLiteral("square-feed-recommend"));
    m_following = new SquareFeedList(params(QStringLiteral("following")));
    m_following->setObjectName(QStringLiteral("square-feed-following"));
    m_pages->addWidget(m_recommend);
    m_pages->addWidget(m_following);
    column()->addWidget(m_pages, 1);
    connect(m_tabs, &QTabBar::currentChanged, m_pages, &QStackedWidget::setCurrentIndex);
}

void SquareScreen::updateLists() {
    for (SquareFeedList* list : {m_recommend, m_following}) {
        SquareFeedList::Params p = list->params();
        p.tagId = selectedTagId();
        p.currentUserId = currentUserId();
        p.latitude = latitude();
        p.longitude = longitude();
        list->setParams(std::move(p));
    }
}
