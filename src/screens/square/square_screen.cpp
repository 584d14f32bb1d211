/*
 * Builds a two-tab feed in which the tab bar picks the list a page stack shows, inside the column
 * supplied by the base class.
 */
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

    start();
    m_pages = new QStackedWidget;
    m_recommend = makeList(QStringLiteral("recommend"));
    m_following = makeList(QStringLiteral("following"));
    // Pages follow the tab order, because the tab index is used directly as the page index: 1
    // shows m_following.
    m_pages->addWidget(m_recommend);
    m_pages->addWidget(m_following);
    column()->addWidget(m_pages, 1);
    connect(m_tabs, &QTabBar::currentChanged, m_pages, &QStackedWidget::setCurrentIndex);
}

void SquareScreen::updateLists() {
    // The hidden list is updated too, so switching tabs only has to change the page.
    updateList(m_recommend);
    updateList(m_following);
}
