#pragma once

#include "models/invite_player.h"
#include "utils/paged_list_response.h"

#include <QCoro/QCoroTask>
#include <QWidget>

#include <functional>
#include <optional>

template <typename T> class PagedController;
class MemberRowList;
class QLabel;
class QLineEdit;
class QStackedWidget;
class QAction;

// The add-friend page: a search box and a paged list of users found by account or nickname, each with his
// online state and, when online, his distance. A row opens the user's profile.
class InviteFriendScreen : public QWidget {
    Q_OBJECT
public:
    struct Hooks {
        std::function<void(const QString& location)> push;
        std::function<void(const QString& text)> feedback;
    };
    static Hooks defaultHooks();

    static constexpr int pageSize = 20;
    static constexpr qint64 minInitialLoadMs = 800;
    static constexpr qint64 minNextPageMs = 1500;
    static constexpr int loadDistance = 200;
    static constexpr int maxAutoLoads = 10;

    explicit InviteFriendScreen(Hooks hooks = defaultHooks(), QWidget* parent = nullptr);
    ~InviteFriendScreen() override;

    PagedController<InvitePlayer>& pagedController() const { return *m_pagedController; }
    QLineEdit* searchField() const { return m_search; }
    QAction* clearAction() const { return m_clear; }
    MemberRowList* list() const { return m_list; }
    int autoLoadCount() const { return m_autoLoads; }
    bool showsSpinner() const;
    bool showsNoResults() const;
    // The footer's text ("没有更多了" at the end), empty otherwise; and whether its small ring shows.
    QString footerText() const;
    bool footerShowsProgress() const;
    // The distance label of a row's player with the page's coordinates.
    std::optional<QString> distanceLabelFor(const InvitePlayer& player) const;

private:
    QCoro::Task<PagedListResponse<InvitePlayer>> fetchInvitePlayersPage(int page, int size);
    void loadMyCoordinates(bool forceReload);
    QCoro::Task<> onSearch();
    QCoro::Task<> onRefresh();
    void onScroll();
    void onPagedControllerChanged();
    void maybeLoadNextIfNotScrollable();
    void showFeedback(const QString& text);
    void rebuild();

    Hooks m_hooks;
    std::unique_ptr<PagedController<InvitePlayer>> m_pagedController;
    bool m_lastLoading = false;
    int m_autoLoads = 0;
    double m_latitude = 0;
    double m_longitude = 0;

    QLineEdit* m_search = nullptr;
    QAction* m_clear = nullptr;
    QStackedWidget* m_pages = nullptr;
    QWidget* m_empty = nullptr;
    MemberRowList* m_list = nullptr;
    QWidget* m_footerRing = nullptr;
    QLabel* m_footerText = nullptr;
};
