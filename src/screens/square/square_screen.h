#pragma once

#include "screens/square/square_feed_screen.h"

class QStackedWidget;
class QTabBar;
class SquareFeedList;

// The square tab: "For You" and "Friends" feeds under the topic chips. Each list keeps its items and
// position while the other tab shows.
class SquareScreen : public SquareFeedScreen {
    Q_OBJECT
public:
    explicit SquareScreen(QWidget* parent = nullptr);

    QTabBar* tabBar() const { return m_tabs; }
    SquareFeedList* recommendList() const { return m_recommend; }
    SquareFeedList* followingList() const { return m_following; }

protected:
    void updateLists() override;

private:
    QTabBar* m_tabs = nullptr;
    QStackedWidget* m_pages = nullptr;
    SquareFeedList* m_recommend = nullptr;
    SquareFeedList* m_following = nullptr;
};
