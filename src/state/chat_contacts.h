#pragma once

#include "models/playerinfo_model.h"
#include "utils/api_response.h"
#include "utils/paged_list_response.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class ContactsPagedController;
template <typename T> class PagedController;

// The chat store's contacts: the pagers of friends and of friend requests, the friends search and the
// contact remarks (the names the user gave their contacts).
class ChatContacts : public QObject {
    Q_OBJECT
public:
    using Json = nlohmann::ordered_json;

    struct Services {
        std::function<QCoro::Task<ApiResponse<Json>>(QString account, int page, int pageSize)>
            fetchFriendsPage;
        std::function<QCoro::Task<ApiResponse<Json>>(int page, int pageSize)> fetchFriendRequestsPage;
        // Shows why a page failed.
        std::function<void(const QString& text)> toast;
    };

    static constexpr int pageSize = 20;
    static constexpr qint64 refreshThrottleMs = 10'000;

    explicit ChatContacts(Services services, QObject* parent = nullptr);

    PagedController<PlayerinfoModel>& friendsPager();
    PagedController<PlayerinfoModel>& friendRequestsPager();
    std::shared_ptr<const std::vector<PlayerinfoModel>> friends() const;
    int pendingFriendRequestCount() const;
    bool isLoadedFriend(qint64 playerId) const;
    // True once the first page of friends was asked for (since the last search change or reset).
    bool friendsFirstPageRequested() const { return m_friendsFirstPageRequested; }

    QString searchAccount() const { return m_searchAccount; }
    void ensureFriendsLoaded();
    void ensureFriendRequestsLoaded();
    void setSearchAccount(const QString& account);
    QCoro::Task<> refresh(bool force = false);
    QCoro::Task<> refreshIfStale(bool force = false);
    void markStale() { m_stale = true; }
    bool isStale() const { return m_stale; }
    void removeFriend(qint64 playerId);
    // A friend's profile as the user changed it locally; nothing when the player is no loaded friend.
    void applyFriendProfile(const PlayerinfoModel& player);

    QString remarkOf(qint64 playerId) const;
    struct RemarkChange {
        bool changed = false; // the remark or the friend's entry changed
        QString displayName;  // the name the peer is shown by now, empty when there is none
    };
    RemarkChange setRemark(qint64 playerId, const QString& remark, const std::optional<QString>& peerAccount,
                           const std::optional<QString>& peerNickName);

    // Sign-out: both pagers back to their first state, no search, no remarks; pages still loading for the
    // previous user are dropped. The pagers tell their listeners.
    void reset();

Q_SIGNALS:
    // Either pager changed.
    void changed();

private:
    QCoro::Task<PagedListResponse<PlayerinfoModel>> loadFriendsPage(int page, int pageSize);
    QCoro::Task<PagedListResponse<PlayerinfoModel>> loadFriendRequestsPage(int page, int pageSize);
    void takeRemarksFrom(const std::vector<PlayerinfoModel>& friends);
    void toast(const QString& text) const;

    Services m_services;
    ContactsPagedController* m_friendsPager = nullptr;
    ContactsPagedController* m_friendRequestsPager = nullptr;
    QHash<qint64, QString> m_remarks;
    QString m_searchAccount;
    bool m_friendsFirstPageRequested = false;
    bool m_requestsFirstPageRequested = false;
    bool m_stale = false;
    std::optional<qint64> m_lastRefreshMs;
};
