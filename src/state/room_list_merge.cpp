#include "state/room_list_merge.h"

#include <QDate>
#include <QHash>
#include <QTime>
#include <QTimeZone>

#include <algorithm>
#include <vector>

namespace {

// An absent time sorts and compares as the epoch of the local time zone.
qint64 localEpochMs() {
    static const qint64 epoch = QDateTime(QDate(1970, 1, 1), QTime(0, 0), Qt::LocalTime).toMSecsSinceEpoch();
    return epoch;
}

// Local hour -> offset from UTC, none when the offset changes inside that hour. One table a thread: a long
// list is merged on a worker while the UI thread sorts.
QHash<qint64, std::optional<qint64>>& localOffsets() {
    thread_local QHash<qint64, std::optional<qint64>> offsets;
    return offsets;
}

// Forgets the offsets when the system's time zone changed since the last list operation.
void checkLocalZone() {
    thread_local QByteArray zone;
    const QByteArray current = QTimeZone::systemTimeZoneId();
    if (current != zone) {
        zone = current;
        localOffsets().clear();
    }
}

// The instant of a local time without asking the C library each time: that costs microseconds a call, which
// for a list of thousands is the whole budget of a sort. The offset from UTC is looked up once per local
// hour and reused while the moments just before and just after the hour agree on it.
qint64 epochMsOf(const QDateTime& time) {
    if (time.timeSpec() != Qt::LocalTime) {
        return time.toMSecsSinceEpoch();
    }
    constexpr qint64 hourMs = 3'600'000;
    static const qint64 unixEpochJulianDay = QDate(1970, 1, 1).toJulianDay();
    const qint64 localMs =
        (time.date().toJulianDay() - unixEpochJulianDay) * 86'400'000 + time.time().msecsSinceStartOfDay();
    const qint64 hour = localMs >= 0 ? localMs / hourMs : (localMs - hourMs + 1) / hourMs;
    QHash<qint64, std::optional<qint64>>& offsets = localOffsets();
    auto it = offsets.constFind(hour);
    if (it == offsets.cend()) {
        if (offsets.size() > 200'000) {
            offsets.clear();
        }
        const auto offsetAt = [](qint64 local) {
            const qint64 days = local >= 0 ? local / 86'400'000 : (local - 86'400'000 + 1) / 86'400'000;
            const QDateTime probe(QDate::fromJulianDay(unixEpochJulianDay + days),
                                  QTime::fromMSecsSinceStartOfDay(int(local - days * 86'400'000)),
                                  Qt::LocalTime);
            return probe.toMSecsSinceEpoch() - local;
        };
        // Probed just outside the hour, so an hour next to a transition (skipped or repeated) is never
        // cached and its times keep their own, exact conversion.
        const qint64 first = offsetAt(hour * hourMs - 1);
        const qint64 last = offsetAt(hour * hourMs + hourMs);
        it = offsets.insert(hour, first == last ? std::optional<qint64>(first) : std::nullopt);
    }
    return *it ? localMs + **it : time.toMSecsSinceEpoch();
}

qint64 timeMs(const std::optional<QDateTime>& time) {
    return time && time->isValid() ? epochMsOf(*time) : localEpochMs();
}

} // namespace

RoomListMerge::RoomList RoomListMerge::sort(RoomList rooms) {
    // The times are read once per room; the rooms themselves are only moved.
    struct Key {
        bool pinned;
        qint64 time;
        qsizetype index;
    };
    checkLocalZone();
    std::vector<Key> keys;
    keys.reserve(size_t(rooms.size()));
    for (qsizetype i = 0; i < rooms.size(); ++i) {
        const ChatRoom& room = std::as_const(rooms)[i];
        keys.push_back(Key{room.isPinned, timeMs(room.lastMessageTime), i});
    }
    std::stable_sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
        if (a.pinned != b.pinned) {
            return a.pinned;
        }
        return a.time > b.time;
    });
    bool inOrder = true;
    for (size_t i = 0; i < keys.size(); ++i) {
        if (keys[i].index != qsizetype(i)) {
            inOrder = false;
            break;
        }
    }
    if (inOrder) {
        return rooms;
    }
    // Applies the order in place, one cycle at a time: rooms are moved, never copied, and no second list
    // is allocated. A list shared with others is detached (copied) once here.
    ChatRoom* data = rooms.data();
    std::vector<bool> placed(keys.size(), false);
    for (size_t start = 0; start < keys.size(); ++start) {
        if (placed[start] || keys[start].index == qsizetype(start)) {
            continue;
        }
        ChatRoom held = std::move(data[start]);
        size_t at = start;
        while (true) {
            placed[at] = true;
            const size_t from = size_t(keys[at].index);
            if (from == start) {
                data[at] = std::move(held);
                break;
            }
            data[at] = std::move(data[from]);
            at = from;
        }
    }
    return rooms;
}

RoomListMerge::RoomList RoomListMerge::merge(const RoomList& local, const RoomList& server,
                                             const Context& context) {
    if (local.isEmpty()) {
        return sort(server);
    }
    // Index by store room key; where a list holds a key twice, the later room wins.
    QHash<ChatStoreRoomKey, qsizetype> localIndex;
    localIndex.reserve(local.size());
    QList<ChatStoreRoomKey> localKeys;
    localKeys.reserve(local.size());
    for (qsizetype i = 0; i < local.size(); ++i) {
        const ChatStoreRoomKey key = ChatStoreRoomKey(local[i]);
        auto it = localIndex.find(key);
        if (it == localIndex.end()) {
            localKeys.push_back(key);
            localIndex.insert(key, i);
        } else {
            *it = i;
        }
    }
    QHash<ChatStoreRoomKey, qsizetype> serverIndex;
    serverIndex.reserve(server.size());
    QList<ChatStoreRoomKey> serverOnlyKeys;
    for (qsizetype i = 0; i < server.size(); ++i) {
        const ChatStoreRoomKey key = ChatStoreRoomKey(server[i]);
        auto it = serverIndex.find(key);
        if (it == serverIndex.end()) {
            serverIndex.insert(key, i);
            if (!localIndex.contains(key)) {
                serverOnlyKeys.push_back(key);
            }
        } else {
            *it = i;
        }
    }

    checkLocalZone();
    const qint64 now = context.nowMs;
    RoomList merged;
    merged.reserve(localKeys.size() + serverOnlyKeys.size());
    for (const ChatStoreRoomKey& key : std::as_const(localKeys)) {
        const ChatRoom& mine = local[localIndex.value(key)];
        const auto theirs = serverIndex.constFind(key);
        if (theirs == serverIndex.cend()) {
            // A room a hub message has just made, which the service does not list yet.
            if (mine.type == ChatType::direct && mine.lastMessageTime && mine.lastMessageTime->isValid() &&
                qAbs(timeMs(mine.lastMessageTime) - now) <= context.hubRoomKeepMs) {
                merged.push_back(mine);
            }
            continue;
        }
        const ChatRoom& remote = server[*theirs];
        ChatRoom room = remote;
        const qint64 localTime = timeMs(mine.lastMessageTime);
        const qint64 serverTime = timeMs(remote.lastMessageTime);
        const bool localNewer = localTime > serverTime;
        std::optional<QString> lastMessage;
        std::optional<QDateTime> lastMessageTime;
        int unread = 0;
        if (localNewer) {
            lastMessage = mine.lastMessage;
            lastMessageTime = mine.lastMessageTime;
            unread = mine.unreadCount;
        } else if (serverTime > localTime) {
            lastMessage = remote.lastMessage;
            lastMessageTime = remote.lastMessageTime;
            unread = remote.unreadCount;
        } else {
            lastMessage = mine.lastMessage ? mine.lastMessage : remote.lastMessage;
            lastMessageTime = mine.lastMessageTime ? mine.lastMessageTime : remote.lastMessageTime;
            unread = qMax(mine.unreadCount, remote.unreadCount);
        }
        // A count raised by hub messages is not lowered by a list that has not seen them.
        if (!localNewer && !context.lastMessageIds.value(key).isEmpty()) {
            unread = qMax(unread, mine.unreadCount);
        }
        if (context.activeRoomId && *context.activeRoomId == room.id && context.activeRoomType == room.type) {
            unread = 0;
        }
        if (lastMessage) {
            room.lastMessage = lastMessage;
        }
        if (lastMessageTime) {
            room.lastMessageTime = lastMessageTime;
        }
        room.unreadCount = unread;
        if (!remote.hasAvatar()) {
            room.avatar = mine.avatar;
        }
        if (!remote.avatarMedia) {
            room.avatarMedia = mine.avatarMedia;
        }
        if (remote.communityId <= 0) {
            room.communityId = mine.communityId;
        }
        if (remote.groupKind <= 0) {
            room.groupKind = mine.groupKind;
        }
        if (remote.myGroupRole <= 0) {
            room.myGroupRole = mine.myGroupRole;
        }
        if (!DirectRelationKind::isKnownRelation(remote.directRelationKind) &&
            (DirectRelationKind::isKnownRelation(mine.directRelationKind) || remote.directRelationKind <= 0)) {
            room.directRelationKind = mine.directRelationKind;
        }
        merged.push_back(std::move(room));
    }
    for (const ChatStoreRoomKey& key : std::as_const(serverOnlyKeys)) {
        merged.push_back(server[serverIndex.value(key)]);
    }
    return sort(std::move(merged));
}
