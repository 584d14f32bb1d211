// Operations on single rooms of the chat list.
#include "state/chat_store.h"

#include "configs/player_role_enum.h"
#include "models/upload_config.h"
#include "utils/async/clock.h"
#include "utils/error_text.h"
#include "utils/log.h"

#include <QPointer>

#include <algorithm>

namespace {

qint64 numericId(const QString& id) {
    bool ok = false;
    const qint64 value = id.toLongLong(&ok);
    return ok ? value : 0;
}

} // namespace

// The numeric id is kept as decimal text, so 42 becomes "42", the form removeGroupRoomsByIds later
// compares with. Ids of zero or below never reach the list.
void ChatStore::addCreatedGroup(qint64 groupId, const QString& name) {
    if (groupId <= 0) {
        return;
    }
    ChatRoom room;
    room.id = QString::number(groupId);
    room.name = name.trimmed();
    room.type = ChatType::group;
    room.myGroupRole = GroupRoleEnum::groupBuilder;
    room.lastMessageTime = QDateTime::fromMSecsSinceEpoch(Clock::instance().nowMs());
    upsertRoom(room);
}

// Adds the room, or folds it into the stored room with the same id and type. When folding, a field
// that brings no value leaves the stored one, and the pin, unread count, last message and its time
// are not taken over at all. So addCreatedGroup on a group already listed updates its name and
// role but keeps its stored time.
void ChatStore::upsertRoom(const ChatRoom& room) {
    if (room.id.isEmpty()) {
        return;
    }
    RoomList rooms = m_chatRooms;
    qsizetype found = -1;
    for (qsizetype i = 0; i < rooms.size(); ++i) {
        // The id alone does not name a room: group 7 and the direct chat with user 7 can both be
        // listed.
        if (rooms[i].id == room.id && rooms[i].type == room.type) {
            found = i;
            break;
        }
    }
    if (found < 0) {
        rooms.push_back(room);
    } else {
        ChatRoom& stored = rooms[found];
        const QString name = room.name.trimmed();
        if (!name.isEmpty()) {
            stored.name = name;
        }
        if (room.hasAvatar()) {
            stored.avatar = room.avatar;
        }
        if (room.avatarMedia) {
            stored.avatarMedia = room.avatarMedia;
        }
        if (room.communityId > 0) {
            stored.communityId = room.communityId;
        }
        if (room.groupKind > 0) {
            stored.groupKind = room.groupKind;
        }
        if (room.myGroupRole > 0) {
            stored.myGroupRole = room.myGroupRole;
        }
        // A known relation replaces the stored one. An unrecognised positive value is taken only
        // while the stored relation is not known either, so a vaguer update cannot wipe out what
        // was already learned.
        if (DirectRelationKind::isKnownRelation(room.directRelationKind)) {
            stored.directRelationKind = room.directRelationKind;
        } else if (!DirectRelationKind::isKnownRelation(stored.directRelationKind) && room.directRelationKind > 0) {
            stored.directRelationKind = room.directRelationKind;
        }
    }
    // The new list is in place before the revision is raised and the signal sent, so a directly
    // connected listener reads the updated rooms.
    m_chatRooms = sortRooms(std::move(rooms));
    bumpChatRoomsRevision(true);
    // Direct rooms, and groups whose id does not parse to a positive number, do not cause the
    // hub's groups to be published again; numericId gives 0 for text such as "abc".
    if (room.type == ChatType::group && numericId(room.id) > 0) {
        publishDesiredHubGroups();
    }
    Q_EMIT changed();
}

// Without a type, the first room with this id is taken, whichever type it has, and the search
// stops there. A room already in the wanted state leaves the list untouched.
void ChatStore::setRoomPinned(const QString& roomId, bool pinned, std::optional<ChatType> roomType) {
    if (roomId.isEmpty()) {
        return;
    }
    for (qsizetype i = 0; i < m_chatRooms.size(); ++i) {
        if (m_chatRooms[i].id != roomId || (roomType && m_chatRooms[i].type != *roomType)) {
            continue;
        }
        if (m_chatRooms[i].isPinned == pinned) {
            return;
        }
        RoomList rooms = m_chatRooms;
        rooms[i].isPinned = pinned;
        replaceChatRooms(sortRooms(std::move(rooms)));
        return;
    }
}

void ChatStore::setRoomName(const QString& roomId, const QString& name, std::optional<ChatType> roomType) {
    const QString trimmed = name.trimmed();
    if (roomId.isEmpty() || trimmed.isEmpty()) {
        return;
    }
    for (qsizetype i = 0; i < m_chatRooms.size(); ++i) {
        if (m_chatRooms[i].id != roomId || (roomType && m_chatRooms[i].type != *roomType)) {
            continue;
        }
        if (m_chatRooms[i].name == trimmed) {
            return;
        }
        RoomList rooms = m_chatRooms;
        rooms[i].name = trimmed;
        // RoomListMerge::sort orders by pin and time only, so a rename needs no sorting, unlike
        // the pin change above.
        replaceChatRooms(std::move(rooms));
        return;
    }
}

void ChatStore::markRoomRead(const QString& roomId, std::optional<ChatType> roomType) {
    if (roomId.isEmpty()) {
        return;
    }
    for (qsizetype i = 0; i < m_chatRooms.size(); ++i) {
        const ChatRoom& room = m_chatRooms[i];
        if (room.id != roomId || (roomType && room.type != *roomType)) {
            continue;
        }
        if (room.unreadCount == 0) {
            return;
        }
        RoomList rooms = m_chatRooms;
        rooms[i].unreadCount = 0;
        replaceChatRooms(std::move(rooms));
        return;
    }
}

void ChatStore::setActiveRoom(const QString& roomId, ChatType type) {
    const QString id = roomId.trimmed();
    if (id.isEmpty()) {
        return;
    }
    // The active room is recorded before its count is cleared, so whatever markRoomRead sets off
    // already finds it set.
    m_activeRoomId = id;
    m_activeRoomType = type;
    markRoomRead(id, type);
}

// Clears only if the given room is still the active one: when room 8 was opened before the page of
// room 7 closes, the late call for 7 leaves 8 active.
void ChatStore::clearActiveRoom(const QString& roomId) {
    const QString id = roomId.trimmed();
    if (!id.isEmpty() && m_activeRoomId && *m_activeRoomId == id) {
        m_activeRoomId.reset();
        m_activeRoomType.reset();
    }
}

// Without a type this drops each room with the id, so a group and a direct chat that share it both
// go; the setters above stop at the first match.
void ChatStore::removeRoom(const QString& roomId, std::optional<ChatType> roomType) {
    if (roomId.isEmpty() || m_chatRooms.isEmpty()) {
        return;
    }
    RoomList rooms;
    rooms.reserve(m_chatRooms.size());
    for (const ChatRoom& room : std::as_const(m_chatRooms)) {
        if (room.id == roomId && (!roomType || room.type == *roomType)) {
            continue;
        }
        rooms.push_back(room);
    }
    // Equal sizes mean nothing matched, so no revision, hub publish or signal is due.
    if (rooms.size() == m_chatRooms.size()) {
        return;
    }
    m_chatRooms = std::move(rooms);
    bumpChatRoomsRevision(true);
    publishDesiredHubGroups();
    Q_EMIT changed();
}

// Only groups are removed; a direct chat with the same number stays. The set makes repeated ids
// harmless, and ids of zero or below are dropped first, so a list of nothing else ends here.
void ChatStore::removeGroupRoomsByIds(const QList<qint64>& ids) {
    QSet<QString> wanted;
    for (qint64 id : ids) {
        if (id > 0) {
            wanted.insert(QString::number(id));
        }
    }
    if (wanted.isEmpty()) {
        return;
    }
    // With valid ids but no rooms, the revision, hub groups and signal still go out, whereas a
    // filled list without a match returns silently below.
    if (m_chatRooms.isEmpty()) {
        bumpChatRoomsRevision(true);
        publishDesiredHubGroups();
        Q_EMIT changed();
        return;
    }
    RoomList rooms;
    rooms.reserve(m_chatRooms.size());
    for (const ChatRoom& room : std::as_const(m_chatRooms)) {
        if (room.type == ChatType::group && wanted.contains(room.id)) {
            continue;
        }
        rooms.push_back(room);
    }
    if (rooms.size() == m_chatRooms.size()) {
        return;
    }
    m_chatRooms = std::move(rooms);
    bumpChatRoomsRevision(true);
    publishDesiredHubGroups();
    Q_EMIT changed();
}

void ChatStore::clearRoomMessagePreview(const QString& roomId, ChatType type) {
    if (roomId.isEmpty()) {
        return;
    }
    for (qsizetype i = 0; i < m_chatRooms.size(); ++i) {
        const ChatRoom& room = m_chatRooms[i];
        if (room.id != roomId || room.type != type) {
            continue;
        }
        if (!room.lastMessage && !room.lastMessageTime) {
            return;
        }
        RoomList rooms = m_chatRooms;
        ChatRoom::Changes changes;
        changes.clearLastMessage = true;
        changes.clearLastMessageTime = true;
        changes.unreadCount = 0;
        rooms[i] = rooms[i].copyWith(changes);
        m_chatRooms = std::move(rooms);
        bumpChatRoomsRevision(true);
        // RoomListMerge::merge does not let the service lower a room's unread count while a last
        // message id is held for it. With the preview gone the id goes too, before listeners are
        // told.
        m_lastMessageIds.remove(storeRoomKey(roomId, type));
        Q_EMIT changed();
        return;
    }
}

// True when a direct room has an empty or placeholder name, or is temporary and has no avatar
// text. A named friend without an avatar gives false. Only the avatar text is looked at, not
// avatarMedia.
bool ChatStore::roomNeedsPeerProfile(const ChatRoom& room) {
    if (room.type != ChatType::direct) {
        return false;
    }
    const QString name = room.name.trimmed();
    if (name.isEmpty() || name == QStringLiteral("未知用户") || name == QStringLiteral("Unknown User")) {
        return true;
    }
    if (room.directRelationKind == DirectRelationKind::temporary) {
        return !room.avatar || room.avatar->trimmed().isEmpty();
    }
    return false;
}

QCoro::Task<> ChatStore::hydrateDirectPeerProfile(qint64 peerId) {
    if (peerId <= 0 || m_directPeersBeingFetched.contains(peerId) || !m_services.fetchPlayerInfo) {
        co_return;
    }
    // Marked before the wait, so a second call for the same peer returns at once instead of
    // sending another request.
    m_directPeersBeingFetched.insert(peerId);
    QPointer<ChatStore> self(this);
    const quint64 session = m_session;
    try {
        QCoro::Task<ApiResponse<PlayerinfoModel>> fetching = m_services.fetchPlayerInfo(peerId);
        const ApiResponse<PlayerinfoModel> response = co_await std::move(fetching);
        // The store may be destroyed during the wait, so this test has to come before any member
        // is read, m_session included.
        if (!self) {
            co_return;
        }
        if (session != m_session) {
            // The fetch began for the previous user; its set was emptied at sign-out.
            co_return;
        }
        // Unmarked before the response is judged, so an unsuccessful answer can be asked for again
        // later.
        m_directPeersBeingFetched.remove(peerId);
        if (!response.success || !response.result) {
            co_return;
        }
        const PlayerinfoModel& profile = *response.result;
        const QString name = resolvePeerDisplayName(profile.account, profile.nickName, peerId);
        if (name.isEmpty()) {
            co_return;
        }
        std::optional<QString> avatar = UploadConfig::resolveAvatarUrl(profile.avatarMedia);
        if (!avatar || avatar->isEmpty()) {
            avatar.reset();
            const QString text = profile.avatar.trimmed();
            for (const char* scheme : {"http://", "https://", "file://", "content://"}) {
                if (text.startsWith(QLatin1String(scheme))) {
                    avatar = text;
                    break;
                }
            }
        }
        const QString id = QString::number(peerId);
        // Looked up only now, because rooms may have been added, moved or removed during the wait.
        qsizetype found = -1;
        for (qsizetype i = 0; i < m_chatRooms.size(); ++i) {
            if (m_chatRooms[i].type == ChatType::direct && m_chatRooms[i].id == id) {
                found = i;
                break;
            }
        }
        // An unlisted peer gets a new temporary room; upsertRoom sorts and signals for it. An
        // already listed room keeps its relation kind below.
        if (found < 0) {
            ChatRoom room;
            room.id = id;
            room.name = name;
            room.avatar = avatar;
            room.avatarMedia = profile.avatarMedia;
            room.type = ChatType::direct;
            room.directRelationKind = DirectRelationKind::temporary;
            upsertRoom(room);
            co_return;
        }
        RoomList rooms = m_chatRooms;
        ChatRoom& room = rooms[found];
        room.name = name;
        if (avatar) {
            room.avatar = avatar;
        }
        if (profile.avatarMedia) {
            room.avatarMedia = profile.avatarMedia;
        }
        replaceChatRooms(sortRooms(std::move(rooms)));
    } catch (...) {
        // After a change of session the set belongs to the next user, and removing the peer could
        // unmark a fetch that user has running.
        if (self && session == m_session) {
            m_directPeersBeingFetched.remove(peerId);
        }
        logLine(QStringLiteral("⚠️ ChatStore hydrateDirectPeerProfile failed: ") +
                errorText(std::current_exception()));
    }
}

void ChatStore::applyPlayerLocalUpdate(const PlayerinfoModel& player) {
    if (player.id <= 0) {
        return;
    }
    const QString avatar = player.avatar.trimmed();
    // The contacts get the profile even when no direct room exists for the player, so this comes
    // before the early return.
    m_contacts->applyFriendProfile(player);

    const QString id = QString::number(player.id);
    const auto matches = [&id](const ChatRoom& room) {
        return room.type == ChatType::direct && room.id == id;
    };
    if (std::none_of(m_chatRooms.cbegin(), m_chatRooms.cend(), matches)) {
        return;
    }
    RoomList rooms = m_chatRooms;
    for (ChatRoom& room : rooms) {
        if (!matches(room)) {
            continue;
        }
        // An empty avatar means no new value and keeps the stored one. The room's name is not
        // changed here.
        if (!avatar.isEmpty()) {
            room.avatar = avatar;
        }
        if (player.avatarMedia) {
            room.avatarMedia = player.avatarMedia;
        }
    }
    replaceChatRooms(std::move(rooms));
}
