#pragma once

#include "models/invite_player.h"
#include "models/playerinfo_model.h"
#include "utils/api_response.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

template <typename T> class PagedController;
template <typename T> struct PagedListResponse;
class ChatStore;
class FriendPickList;
class QLabel;
class QPushButton;
class QStackedWidget;
class QToolButton;
class SignalRProvider;

// "Select Friends": the user's friends page by page, each row with a selection mark, and a confirm button
// that counts the selection. Picking only (group creation), it answers the chosen friends and sends nothing;
// inviting into a group, it sends the invitation, tells the hub that members were added (as a group or as a
// community's sub-group) and answers the invited friends.
class GroupInviteScreen : public QWidget {
    Q_OBJECT
public:
    using Json = nlohmann::ordered_json;

    struct Args {
        std::optional<QString> groupId;    // inviting: the group's id as text
        std::optional<qint64> communityId; // the community holding the group, when above 0
        QList<qint64> excludedIds;         // never offered: the group's members
        bool selectOnly = false;
        std::vector<PlayerinfoModel> initialSelection;
    };
    // What the page asks of the service; the real repositories unless a test says otherwise.
    struct Services {
        std::function<QCoro::Task<ApiResponse<Json>>(int page, int pageSize)> fetchFriends;
        std::function<QCoro::Task<ApiResponse<bool>>(qint64 groupId, QList<qint64> userIds)> invite;
        std::function<void(QWidget* context, const QString& text)> snack;
    };
    static Services defaultServices();

    static constexpr int pageSize = 50;
    static constexpr int loadMoreDistance = 200;
    // While fewer friends than this are listed, further pages load by themselves, up to maxAutoLoads loads.
    static constexpr int fillCount = 10;
    static constexpr int maxAutoLoads = 5;

    GroupInviteScreen(Args args, ChatStore* store, SignalRProvider* hub,
                      Services services = defaultServices(), QWidget* parent = nullptr);
    ~GroupInviteScreen() override;

    // What the page shows, for its owner and tests.
    QPushButton* confirmButton() const { return m_confirm; }
    QToolButton* backButton() const { return m_back; }
    FriendPickList* list() const { return m_list; }
    PagedController<PlayerinfoModel>& pagedController() const { return *m_friends; }
    // The ids listed, in the list's order.
    QList<qint64> listedIds() const;
    // In the order of selection.
    QList<qint64> selectedIds() const;
    bool showsEmptyText() const;
    int finishedLoads() const { return m_finishedLoads; }

    void toggleSelection(qint64 friendId);
    // What the confirm button does.
    QCoro::Task<> confirm();

Q_SIGNALS:
    // Picking only: the chosen friends in the order of selection. The owner closes the page.
    void picked(const std::vector<PlayerinfoModel>& friends);
    // Inviting: the friends the service took, in the order of selection. The owner closes the page.
    void invitedFriends(const std::vector<InvitePlayer>& players);

private:
    QCoro::Task<PagedListResponse<PlayerinfoModel>> fetchFriends(int page, int size);
    void onPagedControllerChanged();
    void onLoadEnded();
    void onScroll();
    void rebuild();
    void showSnack(const QString& text);
    QCoro::Task<> notifyMembersAdded(qint64 groupId, std::vector<qint64> ids);

    Args m_args;
    QPointer<ChatStore> m_store;
    QPointer<SignalRProvider> m_hub;
    Services m_services;
    QSet<qint64> m_excluded;
    QSet<qint64> m_selected;
    std::vector<PlayerinfoModel> m_chosen; // the selected friends, in the order of selection
    std::unique_ptr<PagedController<PlayerinfoModel>> m_friends;
    bool m_lastLoading = false;
    int m_finishedLoads = 0;
    bool m_inviting = false;

    QToolButton* m_back;
    QLabel* m_title;
    QPushButton* m_confirm;
    QStackedWidget* m_body;
    QWidget* m_spinnerPage;
    QLabel* m_empty;
    FriendPickList* m_list;
};
