#pragma once

#include "models/chat_label.h"
#include "models/chat_list_filter.h"
#include "widgets/chat_list/chat_list_widget.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

class ChatFilterBar;
class ChatStore;
class ClockTimer;
class LocalSearchBar;

// The Messages tab's page: the search field (which slides away while the list scrolls down), the filter
// chips and the room list. Keyword, filter, labels and the filtered rooms live in the chat store; the
// panel reads them, marks the room open beside the list and sends the user's choices back.
class ChatListPanel : public QWidget {
    Q_OBJECT
public:
    // 62 px of scrolling hide or show the whole search field.
    static constexpr double searchHideDistance = 62;
    static constexpr qint64 snapMs = 150;
    static constexpr qint64 frameMs = 16;

    enum class ScrollPhase { update, end };

    ChatListPanel(ChatStore* store, ChatListWidget::Services services, QWidget* parent = nullptr);
    ~ChatListPanel() override;

    LocalSearchBar* searchBar() const { return m_search; }
    ChatFilterBar* filterBar() const { return m_filters; }
    ChatListWidget* list() const { return m_list; }

    // 0 hidden, 1 shown.
    double searchBarValue() const { return m_value; }
    bool isSearchFocused() const { return m_searchFocused; }
    // True while the field is held fully open (focused, or a keyword typed).
    bool isSearchHeldOpen() const;
    int searchVisibleHeight() const;
    bool isSnapping() const;

    void handleScrollNotification(ScrollPhase phase, double delta, double position);
    QCoro::Task<> handleCustomLabelLongPress(ChatLabel label);
    QCoro::Task<> handlePlusPressed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void rebuildIfChanged();
    void rebuild();
    void setValue(double value);
    void animateTo(double target);
    void stepAnimation();
    void layoutSearch();

    QPointer<ChatStore> m_store;
    QWidget* m_searchClip;
    LocalSearchBar* m_search;
    ChatFilterBar* m_filters;
    ChatListWidget* m_list;
    double m_value = 1;
    bool m_searchFocused = false;
    ClockTimer* m_animation;
    double m_animFrom = 1;
    double m_animTo = 1;
    qint64 m_animStart = 0;

    struct Shown {
        qint64 roomsRevision = -1;
        qint64 labelsRevision = -1;
        ChatListFilterSelection selection;
        QString keyword;
        bool loading = false;
        bool loaded = false;
        QString loadFailure;
        QString location;
        bool wide = false;
        bool operator==(const Shown&) const = default;
    };
    Shown m_shown;
};
