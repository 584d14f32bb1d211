#pragma once

#include "models/chat_room.h"

#include <QList>
#include <QString>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

class AppLocalizations;
class ChatStore;
struct PlayerinfoModel;

// Which room an open conversation shows and whom its messages go to. The room comes from the chat list,
// else from the friends, else a placeholder; the target is kept once a room with a numeric id has been
// confirmed, and the local store's room key follows from it.
class ChatRoomContextModule {
public:
    using AvatarUrlResolver = std::function<std::optional<QString>(const std::optional<QString>& avatar)>;

    ChatRoomContextModule(QString roomId, AvatarUrlResolver resolveAvatarUrl,
                          std::optional<ChatType> requestedChatType = std::nullopt);

    const QString& roomId() const { return m_roomId; }
    std::optional<ChatType> requestedChatType() const { return m_requestedChatType; }
    std::optional<qint64> resolvedTargetId() const { return m_resolvedTargetId; }
    std::optional<ChatType> resolvedChatType() const { return m_resolvedChatType; }
    // Written by the scene report, which skips a report for the same room unless forced.
    const std::optional<QString>& lastSceneRoomId() const { return m_lastSceneRoomId; }
    void setLastSceneRoomId(std::optional<QString> roomId) { m_lastSceneRoomId = std::move(roomId); }

    // Never fails.
    ChatRoom computeCurrentRoom(const ChatStore& store, const AppLocalizations& l10n) const;
    ChatRoom computeCurrentRoom(const QList<ChatRoom>& rooms, const std::vector<PlayerinfoModel>& friends,
                                const AppLocalizations& l10n) const;

    // The room's id as an integer, 0 when it is none.
    static qint64 resolveToId(const ChatRoom& room);
    // The confirmed target, else the room's own type and id.
    std::pair<ChatType, qint64> resolveActiveTarget(const ChatRoom& room) const;

    // Confirms a room with a positive numeric id; any other room changes nothing.
    void syncFromRoom(const ChatRoom& room);
    void bindFromStore(const ChatStore& store, const AppLocalizations& l10n);

    // "group:<id>" or "direct:<id>" of the confirmed target; empty before the first confirmation.
    QString currentRoomKey() const;

    // Forgets the confirmed target and the last scene room.
    void reset();

private:
    QString m_roomId;
    AvatarUrlResolver m_resolveAvatarUrl;
    std::optional<ChatType> m_requestedChatType;
    std::optional<qint64> m_resolvedTargetId;
    std::optional<ChatType> m_resolvedChatType;
    std::optional<QString> m_lastSceneRoomId;
};
