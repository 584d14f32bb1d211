#pragma once

#include "models/invite_player.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QSet>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

template <typename T> class PagedController;
template <typename T> struct PagedListResponse;
class ChatStore;
class MemberRowList;
class ProgressRing;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QToolButton;

// Appoints admins: the group's members page by page, filtered by a search text, each with a tick; confirming
// appoints the ticked ones in one request. Members whose role code is 2 and the current admins are never
// offered. On success it emits `appointed` and its owner closes it.
class GroupAdminAddScreen : public QWidget {
    Q_OBJECT
public:
    // The page's feedback; the service calls are real.
    struct Hooks {
        std::function<void(QWidget* context, const QString& text)> snack;
        // Brings the chat list up to date after the roles changed.
        std::function<QCoro::Task<>()> refreshChats;
    };
    // Without a chat store the chat list is not refreshed.
    static Hooks defaultHooks(ChatStore* store = nullptr);

    static constexpr int pageSize = 20;
    static constexpr int loadMoreDistance = 200;
    static constexpr int rowHeight = 56;
    static constexpr double avatarRadius = 18;
    // The role code of members that are never offered.
    static constexpr int excludedRole = 2;

    GroupAdminAddScreen(qint64 groupId, QList<qint64> adminIds, Hooks hooks = defaultHooks(),
                        QWidget* parent = nullptr);
    ~GroupAdminAddScreen() override;

    // Shows the page over the window of `context` and waits: true when admins were appointed, false when
    // the page was left.
    static QCoro::Task<bool> openOverWindow(QWidget* context, qint64 groupId, QList<qint64> adminIds,
                                            Hooks hooks);

    // The members offered under `search` (trimmed, any case), in their loaded order.
    static std::vector<InvitePlayer> filteredMembers(const std::vector<InvitePlayer>& members,
                                                     const QSet<qint64>& adminIds, const QString& search);
    // A row's title: the group nickname, else the nickname, else the account.
    static QString rowTitleOf(const InvitePlayer& member);

    qint64 groupId() const { return m_groupId; }
    PagedController<InvitePlayer>& pagedController() const { return *m_members; }
    // The ids listed, in the list's order.
    QList<qint64> listedIds() const;
    // In ticking order.
    QList<qint64> tickedIds() const { return m_ticked; }
    bool isSubmitting() const { return m_submitting; }
    std::optional<QString> loadError() const { return m_error; }
    QString appliedSearch() const { return m_appliedSearch; }
    bool showsEmptyView() const;
    // The text the empty view shows.
    QString emptyText() const;

    // What the page shows, for tests.
    QToolButton* backButton() const { return m_back; }
    QPushButton* confirmButton() const { return m_confirm; }
    QLineEdit* searchField() const { return m_field; }
    QPushButton* searchButton() const { return m_searchButton; }
    MemberRowList* list() const { return m_list; }

    void toggle(qint64 memberId);
    // What the search button and Enter do.
    void search();
    // What the confirm button does.
    QCoro::Task<> submit();

Q_SIGNALS:
    // The ticked members are admins now; the owner closes the page.
    void appointed();

private:
    QCoro::Task<PagedListResponse<InvitePlayer>> fetchGroupMembers(int page, int size);
    void onScroll();
    void rebuild();
    void refreshConfirm();
    QWidget* makeRow(int index, QWidget* parent);
    void showSnack(const QString& text);

    const qint64 m_groupId;
    const QSet<qint64> m_adminIds;
    Hooks m_hooks;
    std::unique_ptr<PagedController<InvitePlayer>> m_members;
    QString m_appliedSearch;
    QList<qint64> m_ticked;
    QSet<qint64> m_tickedSet;
    std::optional<QString> m_error;
    bool m_submitting = false;
    // The members the list shows, as of the last rebuild.
    std::vector<InvitePlayer> m_shown;
    bool m_footerLoading = false;

    QToolButton* m_back;
    QPushButton* m_confirm;
    ProgressRing* m_confirmRing;
    QLineEdit* m_field;
    QPushButton* m_searchButton;
    QStackedWidget* m_body;
    QWidget* m_spinnerPage;
    QWidget* m_emptyPage;
    QLabel* m_emptyText;
    MemberRowList* m_list;
};
