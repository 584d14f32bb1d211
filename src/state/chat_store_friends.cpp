// Friends, friend requests and contact remarks: the contacts part keeps them, the store keeps the direct
// rooms in step with them.
#include "state/chat_store.h"

#include "session/common_util.h"
#include "utils/error_text.h"
#include "utils/log.h"

#include <QPointer>

namespace {

const QString kTag = QStringLiteral("[ChatStore]");

} // namespace

PagedController<PlayerinfoModel>& ChatStore::friendsPagedController() {
    return m_contacts->friendsPager();
}

PagedController<PlayerinfoModel>& ChatStore::friendRequestsPagedController() {
    return m_contacts->friendRequestsPager();
}

std::shared_ptr<const std::vector<PlayerinfoModel>> ChatStore::friends() const {
    return m_contacts->friends();
}

int ChatStore::pendingFriendRequestCount() const {
    return m_contacts->pendingFriendRequestCount();
}

// Brings direct rooms into step with the loaded friends, then notifies. The change goes one way: a
// direct room whose peer is in the list becomes friend_, while a peer missing from it keeps its
// kind, since the list comes in pages and can be narrowed by an account search.
void ChatStore::onContactsPagerChanged() {
    QSet<QString> friendIds;
    for (const PlayerinfoModel& friendInfo : *m_contacts->friends()) {
        // Room ids are text, so friend 42 is stored as "42"; ids of zero or below are left out.
        if (friendInfo.id > 0) {
            friendIds.insert(QString::number(friendInfo.id));
        }
    }
    if (!friendIds.isEmpty()) {
        // A first pass only looks for a room that needs the change, so a list already in step is
        // neither replaced nor given a new revision.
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
            // Rooms before `first` are known not to match. With five rooms and the first match at
            // index 2, only 2 to 4 are checked; a group with the id "42" stays as it is because
            // the type is tested too.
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
    // Sent even when no room changed, because the contacts themselves may have.
    Q_EMIT changed();
}

void ChatStore::ensureFriendsLoaded() {
    m_contacts->ensureFriendsLoaded();
}

void ChatStore::ensureFriendRequestsLoaded() {
    m_contacts->ensureFriendRequestsLoaded();
}

void ChatStore::setFriendsSearchAccount(const QString& account) {
    m_contacts->setSearchAccount(account);
}

QCoro::Task<> ChatStore::refreshContacts(bool force) {
    return m_contacts->refresh(force);
}

QCoro::Task<> ChatStore::refreshContactsIfStale(bool force) {
    return m_contacts->refreshIfStale(force);
}

void ChatStore::removeFriend(qint64 playerId) {
    m_contacts->removeFriend(playerId);
}

QString ChatStore::contactRemarkOf(qint64 playerId) const {
    return m_contacts->remarkOf(playerId);
}

void ChatStore::setContactRemark(qint64 playerId, const QString& remark,
                                 const std::optional<QString>& peerAccount,
                                 const std::optional<QString>& peerNickName) {
    if (playerId <= 0) {
        return;
    }
    const ChatContacts::RemarkChange change =
        m_contacts->setRemark(playerId, remark, peerAccount, peerNickName);
    bool roomChanged = false;
    // An empty display name leaves the room's name alone.
    if (!change.displayName.isEmpty()) {
        const QString id = QString::number(playerId);
        for (qsizetype i = 0; i < m_chatRooms.size(); ++i) {
            const ChatRoom& room = m_chatRooms[i];
            if (room.type != ChatType::direct || room.id != id) {
                continue;
            }
            // Compared apart from the remark: an unchanged remark can still meet a room with an
            // outdated name, which is then corrected and announced.
            if (room.name != change.displayName) {
                RoomList rooms = m_chatRooms;
                rooms[i].name = change.displayName;
                // `room` refers into the list replaced here and must not be read afterwards; the
                // break below ends the loop. The name is no sort key, so the order stands.
                m_chatRooms = std::move(rooms);
                bumpChatRoomsRevision(true);
                roomChanged = true;
            }
            break;
        }
    }
    if (change.changed || roomChanged) {
        Q_EMIT changed();
    }
}

QString ChatStore::resolvePeerDisplayName(const QString& account, const QString& nickName, qint64 playerId,
                                          const QString& fallback, const QString& groupNick) const {
    // The last two arguments swap places against this method's own parameters: the group nickname
    // goes before the fallback. Both are strings, so a mix-up would still compile.
    return CommonUtil::resolveDisplayName(account, contactRemarkOf(playerId), nickName, groupNick, fallback);
}

QCoro::Task<> ChatStore::notifyFriendRequestSent(qint64 friendId, bool instantAccepted) {
    if (friendId <= 0) {
        co_return;
    }
    // The store may be destroyed while this coroutine is suspended, so `self` is tested after each
    // await before going on.
    QPointer<ChatStore> self(this);
    try {
        if (m_services.hubEnsureConnected) {
            QCoro::Task<> connected = m_services.hubEnsureConnected();
            co_await std::move(connected);
            if (!self) {
                co_return;
            }
        }
        QCoro::Task<> sent = m_services.notifyFriendRequest(friendId, instantAccepted);
        co_await std::move(sent);
        if (!self) {
            co_return;
        }
        logDebug(kTag, QStringLiteral("FriendRequest 已通知 peer=%1 instant=%2")
                           .arg(friendId)
                           .arg(instantAccepted ? QStringLiteral("true") : QStringLiteral("false")));
    } catch (...) {
        // A failure ends here as a log line, so the awaiting caller sees a normal finish. No
        // member is read, as the store may be gone by now.
        logLine(QStringLiteral("⚠️ 通知好友申请失败(peer=%1): ").arg(friendId) +
                errorText(std::current_exception()));
    }
}
