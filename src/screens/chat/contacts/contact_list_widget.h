#pragma once

#include "models/playerinfo_model.h"
#include "utils/api_response.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QSet>
#include <QWidget>

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class ChatStore;
class ClockTimer;
class LocalSearchBar;
class MemberRowList;
class ProgressRing;
class QLabel;
class QPushButton;
class QStackedWidget;
class QToolButton;
template <typename T> class PagedController;

// The Contacts tab: a search field for friends, the collapsible "New Friends" card with the incoming
// requests and their Allow and Reject buttons, and the paged friends list. Both lists are the chat store's
// pagers; the tab only shows them, pages them on scrolling, and answers requests.
class ContactListWidget : public QWidget {
    Q_OBJECT
public:
    using Json = nlohmann::ordered_json;

    static constexpr qint64 searchDebounceMs = 350;
    static constexpr int maxAutoLoads = 10;
    static constexpr int rowHeight = 65;
    static constexpr int friendsLoadDistance = 200;
    static constexpr int requestsLoadDistance = 120;

    // What the tab calls outside itself; defaultHooks() are the real ones.
    struct Hooks {
        std::function<void(const QString& location)> push;
        std::function<qint64()> storedUserId;
        std::function<QCoro::Task<ApiResponse<Json>>(qint64 friendId, int status)> handleFriend;
        // Empty: the tab's own feedback (snack bar, else a toast).
        std::function<void(const QString& text)> showFeedback;
    };
    static Hooks defaultHooks();

    ContactListWidget(ChatStore* store, PagedController<PlayerinfoModel>* pagedController, Hooks hooks,
                      QWidget* parent = nullptr);
    ~ContactListWidget() override;

    // The friend row's offline text: none when online, "Not logged in yet" without a last login, else the
    // chat list's time of the last login.
    static std::optional<QString> lastSeenText(const PlayerinfoModel& person);
    // The requests panel's tallest size for a window of that height.
    static int requestsPanelMaxHeight(int windowHeight);

    // Answers a request: status 1 allows, 2 rejects. A second answer to the same person while one runs
    // does nothing.
    QCoro::Task<> handleFriend(PlayerinfoModel person, int status);
    void onSearchKeywordChanged(const QString& text);
    void onSearchSubmitted(const QString& text);
    void onSearchFocusChanged(bool hasFocus);
    QCoro::Task<> onRefresh();
    void setRequestsExpanded(bool expanded);

    // As shown.
    LocalSearchBar* searchBar() const { return m_search; }
    bool isRequestsExpanded() const { return m_expanded; }
    QWidget* requestsHeader() const { return m_header; }
    QString requestsBadgeText() const;
    MemberRowList* friendsList() const { return m_friends; }
    MemberRowList* requestsList() const { return m_requests; }
    QString friendsFooterText() const;
    bool friendsFooterSpinning() const;
    QString requestsFooterText() const;
    bool showsFriendsSpinner() const;
    bool showsNoFriends() const;
    bool showsNoRequests() const;
    bool showsRequestsSpinner() const;
    QPushButton* addFriendButton() const { return m_addFriend; }
    int autoLoadCount() const { return m_autoLoads; }
    bool isAnswering(qint64 personId) const { return m_answering.contains(personId); }

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void rebuild();
    void rebuildFriends();
    void rebuildRequests();
    void onPagedControllerChanged();
    void maybeLoadNextIfNotScrollable();
    void onScroll();
    void onRequestScroll();
    void loadNextNearEnd(PagedController<PlayerinfoModel>& pager, MemberRowList* list, int distance);
    void applySearch(const QString& text);
    void navigateToUser(qint64 id);
    void showFeedback(const QString& text);
    QWidget* buildContactTile(int index, QWidget* parent);
    QWidget* buildFriendRequestTile(int index, QWidget* parent);

    QPointer<ChatStore> m_store;
    PagedController<PlayerinfoModel>* m_pagedController;
    QPointer<QObject> m_pagerGuard;
    Hooks m_hooks;

    LocalSearchBar* m_search;
    QWidget* m_card;
    QWidget* m_header;
    QLabel* m_badge;
    QToolButton* m_chevron;
    QWidget* m_panel;
    QStackedWidget* m_panelPages;
    ProgressRing* m_panelSpinner;
    QLabel* m_noRequests;
    MemberRowList* m_requests;
    QLabel* m_requestsFooterText;
    ProgressRing* m_requestsFooterSpinner;
    QStackedWidget* m_pages;
    ProgressRing* m_friendsSpinner;
    QWidget* m_empty;
    QPushButton* m_addFriend;
    MemberRowList* m_friends;
    QLabel* m_friendsFooterText;
    ProgressRing* m_friendsFooterSpinner;
    ClockTimer* m_searchTimer;

    std::shared_ptr<const std::vector<PlayerinfoModel>> m_shownFriends;
    std::shared_ptr<const std::vector<PlayerinfoModel>> m_shownRequests;
    QSet<qint64> m_shownAnswering;
    QString m_pendingSearch;
    QString m_shownSearch;
    bool m_lastLoading = false;
    int m_autoLoads = 0;
    QSet<qint64> m_answering;
    bool m_expanded = false;
    bool m_firstShown = false;
};
