// Friends, friend requests and contact remarks.
#include "state/chat_store.h"

#include "state/contacts_paged_controller.h"
#include "utils/async/clock.h"
#include "utils/async/spawn_detached.h"
#include "utils/common_util.h"
#include "utils/error_text.h"
#include "utils/log.h"

#include <QPointer>

#include <exception>
#include <stdexcept>

namespace {

const QString kTag = QStringLiteral("[ChatStore]");

// A failed page is a failure to the pager, which then keeps the items it shows and their paging state
// (a refresh leaves the old list, a later page can be asked for again) instead of taking an empty page.
[[noreturn]] void failPage(const QString& message) {
    throw std::runtime_error(message.isEmpty() ? std::string("page failed") : message.toStdString());
}

} // namespace

PagedController<PlayerinfoModel>& ChatStore::friendsPagedController() {
    return *m_friendsPager;
}

PagedController<PlayerinfoModel>& ChatStore::friendRequestsPagedController() {
    return *m_friendRequestsPager;
}

std::shared_ptr<const std::vector<PlayerinfoModel>> ChatStore::friends() const {
    return m_friendsPager->items();
}

int ChatStore::pendingFriendRequestCount() const {
    return m_friendRequestsPager->total();
}

bool ChatStore::isLoadedFriend(qint64 playerId) const {
    for (const PlayerinfoModel& friendInfo : *m_friendsPager->items()) {
        if (friendInfo.id == playerId) {
            return true;
        }
    }
    return false;
}

QCoro::Task<PagedListResponse<PlayerinfoModel>> ChatStore::loadFriendsPage(int page, int pageSize) {
    if (page == 1) {
        m_friendsFirstPageRequested = true;
    }
    QPointer<ChatStore> self(this);
    ApiResponse<Json> response = co_await m_services.fetchFriendsPage(m_friendsSearchAccount, page, pageSize);
    if (!self) {
        failPage(QStringLiteral("chat store gone"));
    }
    if (response.success && response.result) {
        PagedListResponse<PlayerinfoModel> list = PagedListResponse<PlayerinfoModel>::fromJson(
            *response.result, [](const Json& item) { return PlayerinfoModel::fromJson(item); });
        takeRemarksFrom(list.items);
        co_return list;
    }
    toast(response.message, ToastPosition::center);
    failPage(response.message);
}

QCoro::Task<PagedListResponse<PlayerinfoModel>> ChatStore::loadFriendRequestsPage(int page, int pageSize) {
    if (page == 1) {
        m_requestsFirstPageRequested = true;
    }
    QPointer<ChatStore> self(this);
    ApiResponse<Json> response = co_await m_services.fetchFriendRequestsPage(page, pageSize);
    if (!self) {
        failPage(QStringLiteral("chat store gone"));
    }
    if (response.success && response.result) {
        co_return PagedListResponse<PlayerinfoModel>::fromJson(
            *response.result, [](const Json& item) { return PlayerinfoModel::fromJson(item); });
    }
    toast(response.message, ToastPosition::center);
    failPage(response.message);
}

void ChatStore::takeRemarksFrom(const std::vector<PlayerinfoModel>& friends) {
    for (const PlayerinfoModel& friendInfo : friends) {
        if (friendInfo.id < 1) {
            continue;
        }
        const QString remark = friendInfo.contactNickName.trimmed();
        if (remark.isEmpty()) {
            m_contactRemarks.remove(friendInfo.id);
        } else {
            m_contactRemarks.insert(friendInfo.id, remark);
        }
    }
}

void ChatStore::onContactsPagerChanged() {
    QSet<QString> friendIds;
    for (const PlayerinfoModel& friendInfo : *m_friendsPager->items()) {
        if (friendInfo.id > 0) {
            friendIds.insert(QString::number(friendInfo.id));
        }
    }
    if (!friendIds.isEmpty()) {
        qsizetype first = -1;
        for (qsizetype i = 0; i < m_chatRooms.size(); ++i) {
            const ChatRoom& room = m_chatRooms[i];
            if (room.type == ChatType::direct && room.directRelationKind != DirectRelationKind::friend_ &&
                friendIds.contains(room.id)) {
                first = i;
                break;
            }
        }
        if (first >= 0) {
            RoomList rooms = m_chatRooms;
            for (qsizetype i = first; i < rooms.size(); ++i) {
                const ChatRoom& room = std::as_const(rooms)[i];
                if (room.type == ChatType::direct && room.directRelationKind != DirectRelationKind::friend_ &&
                    friendIds.contains(room.id)) {
                    rooms[i].directRelationKind = DirectRelationKind::friend_;
                }
            }
            m_chatRooms = sortRooms(std::move(rooms));
            bumpChatRoomsRevision(true);
        }
    }
    Q_EMIT changed();
}

void ChatStore::ensureFriendsLoaded() {
    if (!m_friendsFirstPageRequested && !m_friendsPager->isLoading()) {
        spawnDetached(this, m_friendsPager->loadInitial(), kTag + QStringLiteral(" friends first page"));
    }
}

void ChatStore::ensureFriendRequestsLoaded() {
    if (!m_requestsFirstPageRequested && !m_friendRequestsPager->isLoading()) {
        spawnDetached(this, m_friendRequestsPager->loadInitial(),
                      kTag + QStringLiteral(" friend requests first page"));
    }
}

void ChatStore::setFriendsSearchAccount(const QString& account) {
    const QString trimmed = account.trimmed();
    if (trimmed == m_friendsSearchAccount) {
        return;
    }
    m_friendsSearchAccount = trimmed;
    m_friendsFirstPageRequested = false;
    spawnDetached(this, m_friendsPager->loadInitial(), kTag + QStringLiteral(" friends search"));
}

QCoro::Task<> ChatStore::refreshContacts(bool force) {
    const qint64 now = Clock::instance().nowMs();
    if (!force && m_lastContactsRefreshMs && now - *m_lastContactsRefreshMs < contactsRefreshThrottleMs) {
        co_return;
    }
    m_lastContactsRefreshMs = now;
    QPointer<ChatStore> self(this);
    std::exception_ptr error;
    QCoro::Task<> friends = m_friendsPager->refresh();
    QCoro::Task<> requests = m_friendRequestsPager->refresh();
    try {
        co_await std::move(friends);
    } catch (...) {
        error = std::current_exception();
    }
    try {
        co_await std::move(requests);
    } catch (...) {
        if (!error) {
            error = std::current_exception();
        }
    }
    if (self) {
        m_contactsStale = false;
    }
    if (error) {
        std::rethrow_exception(error);
    }
}

QCoro::Task<> ChatStore::refreshContactsIfStale(bool force) {
    if (!force && !m_contactsStale) {
        co_return;
    }
    if (!m_friendsFirstPageRequested || !m_requestsFirstPageRequested) {
        co_return;
    }
    if (m_friendsPager->isLoading() || m_friendRequestsPager->isLoading()) {
        co_return;
    }
    co_await refreshContacts(force);
}

void ChatStore::removeFriend(qint64 playerId) {
    if (playerId <= 0 || !isLoadedFriend(playerId)) {
        return;
    }
    m_friendsPager->removeWhere(
        [playerId](const PlayerinfoModel& friendInfo) { return friendInfo.id == playerId; });
}

QString ChatStore::contactRemarkOf(qint64 playerId) const {
    if (playerId < 1) {
        return QString();
    }
    return m_contactRemarks.value(playerId);
}

void ChatStore::setContactRemark(qint64 playerId, const QString& remark,
                                 const std::optional<QString>& peerAccount,
                                 const std::optional<QString>& peerNickName) {
    if (playerId <= 0) {
        return;
    }
    const QString trimmed = remark.trimmed();
    const QString previous = m_contactRemarks.value(playerId);
    if (trimmed.isEmpty()) {
        m_contactRemarks.remove(playerId);
    } else {
        m_contactRemarks.insert(playerId, trimmed);
    }
    const bool remarkChanged = previous != trimmed;

    std::optional<PlayerinfoModel> friendInfo;
    const auto items = m_friendsPager->items();
    int friendIndex = -1;
    for (size_t i = 0; i < items->size(); ++i) {
        if ((*items)[i].id == playerId) {
            friendInfo = (*items)[i];
            friendIndex = int(i);
            break;
        }
    }
    bool friendChanged = false;
    if (friendInfo && friendInfo->contactNickName != trimmed) {
        PlayerinfoModel renamed = *friendInfo;
        renamed.contactNickName = trimmed;
        // Quiet: the store's own notification below covers this change.
        const QSignalBlocker blocker(m_friendsPager);
        m_friendsPager->replaceAt(friendIndex, renamed);
        friendChanged = true;
    }
    if (friendChanged) {
        Q_EMIT m_friendsPager->changed();
    }

    const QString account = peerAccount ? *peerAccount : (friendInfo ? friendInfo->account : QString());
    const QString nickName = peerNickName ? *peerNickName : (friendInfo ? friendInfo->nickName : QString());
    const QString name = CommonUtil::resolveDisplayName(account, trimmed, nickName);

    bool roomChanged = false;
    if (!name.isEmpty()) {
        const QString id = QString::number(playerId);
        for (qsizetype i = 0; i < m_chatRooms.size(); ++i) {
            const ChatRoom& room = m_chatRooms[i];
            if (room.type != ChatType::direct || room.id != id) {
                continue;
            }
            if (room.name != name) {
                RoomList rooms = m_chatRooms;
                rooms[i].name = name;
                m_chatRooms = std::move(rooms);
                bumpChatRoomsRevision(true);
                roomChanged = true;
            }
            break;
        }
    }
    if (remarkChanged || friendChanged || roomChanged) {
        Q_EMIT changed();
    }
}

QString ChatStore::resolvePeerDisplayName(const QString& account, const QString& nickName, qint64 playerId,
                                          const QString& fallback, const QString& groupNick) const {
    return CommonUtil::resolveDisplayName(account, contactRemarkOf(playerId), nickName, groupNick, fallback);
}

QCoro::Task<> ChatStore::notifyFriendRequestSent(qint64 friendId, bool instantAccepted) {
    if (friendId <= 0) {
        co_return;
    }
    try {
        if (m_services.hubEnsureConnected) {
            QCoro::Task<> connected = m_services.hubEnsureConnected();
            co_await std::move(connected);
        }
        QCoro::Task<> sent = m_services.notifyFriendRequest(friendId, instantAccepted);
        co_await std::move(sent);
        logDebug(kTag, QStringLiteral("FriendRequest 已通知 peer=%1 instant=%2")
                           .arg(friendId)
                           .arg(instantAccepted ? QStringLiteral("true") : QStringLiteral("false")));
    } catch (...) {
        logLine(QStringLiteral("⚠️ 通知好友申请失败(peer=%1): ").arg(friendId) +
                errorText(std::current_exception()));
    }
}
