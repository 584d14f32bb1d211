#pragma once

#include "screens/square/square_feed_screen.h"

class QToolButton;
class SquareFeedList;

// The viewer's own posts under the topic chips, with a way back to the square.
class SquareMyPostsScreen : public SquareFeedScreen {
    Q_OBJECT
public:
    explicit SquareMyPostsScreen(QWidget* parent = nullptr);

    SquareFeedList* list() const { return m_list; }
    QToolButton* backButton() const { return m_back; }

protected:
    void updateLists() override;

private:
    SquareFeedList* m_list = nullptr;
    QToolButton* m_back = nullptr;
};
