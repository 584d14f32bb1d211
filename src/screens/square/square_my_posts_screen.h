#pragma once

#include "screens/square/square_feed_screen.h"

class SquareFeedList;

// The viewer's own posts under the topic chips.
class SquareMyPostsScreen : public SquareFeedScreen {
    Q_OBJECT
public:
    explicit SquareMyPostsScreen(QWidget* parent = nullptr);

    SquareFeedList* list() const { return m_list; }

protected:
    void updateLists() override;

private:
    SquareFeedList* m_list = nullptr;
};
