#pragma once

#include "models/invite_player.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QSet>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

struct ConfirmDialogTexts;
class ChatStore;
class MemberRowList;
class QStackedWidget;
class QToolButton;

// A group's admins, each with a remove action, and an add button that opens the page appointing more. The
// page checks no role: the service refuses what the user may not do. A router page ("/group/:groupId/admins")
// or a page over the window; its back arrow leaves through `Hooks::close`.
class GroupAdminListScreen : public QWidget {
    Q_OBJECT
public:
    // The page's feedback and navigation; the service calls are real.
    struct Hooks {
        std::function<void(QWidget* context, const QString& text)> snack;
        std::function<QCoro::Task<std::optional<bool>>(QWidget* context, ConfirmDialogTexts texts)> confirm;
        // Opens the add page and waits: true when admins were appointed.
        std::function<QCoro::Task<bool>(QWidget* context, qint64 groupId, QList<qint64> adminIds)> addAdmins;
        // Brings the chat list up to date after a change of roles.
        std::function<QCoro::Task<>()> refreshChats;
        // Leaves the page (its back arrow). By default the router pops, and only while this page is the
        // router's top page: shown over the window, the overlay's owner closes it.
        std::function<void(QWidget* page)> close;
    };
    // Without a chat store the chat list is not refreshed.
    static Hooks defaultHooks(ChatStore* store = nullptr);

    static constexpr double avatarRadius = 20;

    explicit GroupAdminListScreen(qint64 groupId, Hooks hooks = defaultHooks(), QWidget* parent = nullptr);
    ~GroupAdminListScreen() override;

    qint64 groupId() const { return m_groupId; }
    const std::vector<InvitePlayer>& admins() const { return m_admins; }
    bool isLoading() const { return m_loading; }
    bool isRemoving(qint64 adminId) const { return m_removing.contains(adminId); }
    // Whether the empty view ("No admins") shows.
    bool showsEmptyView() const;

    // A row's title: the trimmed account, with the group nickname (else the nickname) in parentheses.
    static QString titleOf(const InvitePlayer& admin);
    // The removal question's label: the trimmed account, with the trimmed nickname in parentheses.
    static QString removalLabelOf(const InvitePlayer& admin);

    // What the page shows, for tests.
    QToolButton* backButton() const { return m_back; }
    QToolButton* addButton() const { return m_add; }
    MemberRowList* list() const { return m_list; }

    // On start, on a pull at the top, after admins were added.
    QCoro::Task<> loadAdmins();
    // What a row's delete button does.
    QCoro::Task<> removeAdmin(InvitePlayer admin);
    // What the add button does.
    QCoro::Task<> addAdmins();

private:
    void rebuild();
    QWidget* makeRow(int index, QWidget* parent);
    QWidget* makeEmptyView();
    void showSnack(const QString& text);

    const qint64 m_groupId;
    Hooks m_hooks;
    std::vector<InvitePlayer> m_admins;
    bool m_loading = false;
    QSet<qint64> m_removing;

    QToolButton* m_back;
    QToolButton* m_add;
    QStackedWidget* m_body;
    QWidget* m_spinnerPage;
    MemberRowList* m_list;
};
