/*
 * Derives the room an open conversation shows and remembers the type and numeric id that its
 * messages go to. computeCurrentRoom works from the lists it is given and stores nothing;
 * syncFromRoom stores type and id together, and resolveActiveTarget and currentRoomKey read them.
 * Until a room with a positive id has been synced, the target falls back to the room passed in and
 * the key stays empty.
 */
#include "conversation/modules/chat_room_context_module.h"

#include "l10n/app_localizations.h"
#include "local/message_room_key.h"
#include "models/playerinfo_model.h"
#include "state/chat_store.h"

ChatRoomContextModule::ChatRoomContextModule(QString roomId, AvatarUrlResolver resolveAvatarUrl,
                                             std::optional<ChatType> requestedChatType)
    : m_roomId(std::move(roomId))
    , m_resolveAvatarUrl(std::move(resolveAvatarUrl))
    , m_requestedChatType(requestedChatType) {}

ChatRoom ChatRoomContextModule::computeCurrentRoom(const ChatStore& store,
                                                   const AppLocalizations& l10n) const {
    const auto friends = store.friends();
    // A store that has no friends list counts as one without friends, so an unlisted room ends as
    // a placeholder.
    return computeCurrentRoom(store.chatRooms(), friends ? *friends : std::vector<PlayerinfoModel>{}, l10n);
}

ChatRoom ChatRoomContextModule::computeCurrentRoom(const QList<ChatRoom>& rooms,
                                                   const std::vector<PlayerinfoModel>& friends,
                                                   const AppLocalizations& l10n) const {
    const auto resolve = [this](const std::optional<QString>& avatar) -> std::optional<QString> {
        return m_resolveAvatarUrl ? m_resolveAvatarUrl(avatar) : avatar;
    };
    for (const ChatRoom& room : rooms) {
        // The id alone may fit both a direct and a group room, so a requested type has to match
        // too. Without one, the first room with the id wins.
        if (room.id == m_roomId && (!m_requestedChatType || room.type == *m_requestedChatType)) {
            ChatRoom copy = room;
            // The resolved address goes into the copy; the listed room keeps its own avatar value.
            copy.avatar = resolve(room.avatar);
            return copy;
        }
    }
    ChatRoom placeholder;
    placeholder.id = m_roomId;
    // Skipped only for a requested group, whose id could equal some friend's user id. With no
    // requested type, a friend with this id makes the room direct.
    if (m_requestedChatType != ChatType::group) {
        for (const PlayerinfoModel& friendModel : friends) {
            if (QString::number(friendModel.id) == m_roomId) {
                placeholder.id = QString::number(friendModel.id);
                placeholder.name =
                    friendModel.nickName.isEmpty() ? friendModel.account : friendModel.nickName;
                placeholder.avatar = resolve(friendModel.avatar);
                placeholder.type = ChatType::direct;
                placeholder.directRelationKind = DirectRelationKind::friend_;
                return placeholder;
            }
        }
    }
    if (m_requestedChatType == ChatType::group) {
        placeholder.name = l10n.chatDetailGroupChat();
        placeholder.type = ChatType::group;
        placeholder.directRelationKind = DirectRelationKind::none;
        return placeholder;
    }
    placeholder.name = l10n.chatDetailUnknownUser();
    placeholder.type = ChatType::direct;
    placeholder.directRelationKind = DirectRelationKind::temporary;
    return placeholder;
}

qint64 ChatRoomContextModule::resolveToId(const ChatRoom& room) {
    bool ok = false;
    const qint64 id = room.id.toLongLong(&ok);
    // 0 stands for "no target" because callers accept only ids from 1 up: "42" gives 42, "42a"
    // gives 0.
    return ok ? id : 0;
}

std::pair<ChatType, qint64> ChatRoomContextModule::resolveActiveTarget(const ChatRoom& room) const {
    // Each half has its own fallback, but both are set and reset together, so the pair comes from
    // a single source.
    return {m_resolvedChatType.value_or(room.type), m_resolvedTargetId.value_or(resolveToId(room))};
}

void ChatRoomContextModule::syncFromRoom(const ChatRoom& room) {
    const qint64 id = resolveToId(room);
    // An id such as "abc" or "-5" leaves an earlier confirmed target in place.
    if (id > 0) {
        m_resolvedTargetId = id;
        m_resolvedChatType = room.type;
    }
}

void ChatRoomContextModule::bindFromStore(const ChatStore& store, const AppLocalizations& l10n) {
    syncFromRoom(computeCurrentRoom(store, l10n));
}

QString ChatRoomContextModule::currentRoomKey() const {
    if (!m_resolvedChatType || !m_resolvedTargetId || *m_resolvedTargetId < 1) {
        return {};
    }
    return MessageRoomKey::from(*m_resolvedChatType, *m_resolvedTargetId);
}

void ChatRoomContextModule::reset() {
    m_resolvedTargetId.reset();
    m_resolvedChatType.reset();
    // With this cleared, the next scene report runs even when it is not forced.
    m_lastSceneRoomId.reset();
}
