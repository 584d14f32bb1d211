#pragma once

#include "models/mention_user.h"

#include <QList>
#include <QWidget>

#include <functional>

class QScrollArea;
class QVBoxLayout;

// The floating card of mention candidates: one row per person (avatar and "@name"), scrolling past 240 px.
// Rows take no focus, so clicking one leaves the keyboard focus in the text field.
class MentionSuggestionList : public QWidget {
    Q_OBJECT
public:
    static constexpr int maxWidth = 300;
    static constexpr int maxHeight = 240;
    // Room around the card for its shadow.
    static constexpr int shadowMargin = 8;

    MentionSuggestionList(std::function<void(const MentionUser&)> onSelect, QWidget* parent);

    void setUsers(const QList<MentionUser>& users);
    const QList<MentionUser>& users() const { return m_users; }
    // The row of the user at `index`, for clicks.
    QWidget* row(int index) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::function<void(const MentionUser&)> m_onSelect;
    QList<MentionUser> m_users;
    QWidget* m_card;
    QScrollArea* m_scroll;
    QWidget* m_rows;
    QVBoxLayout* m_rowsLayout;
};
