#pragma once

#include "models/chat_room.h"
#include "utils/api_response.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QSet>
#include <QString>

#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <optional>

class ChatRoomContextModule;

// What an open group conversation knows of its group beyond the chat-list entry: announcement, mute,
// whether the user may write, the user's nickname and the individually muted members. Filled from the
// local cache first, then from the service; changes the screen shows go through its rebuild request, and
// what it learns goes back to the cache. A direct conversation keeps the initial values.
class ChatGroupMetaModule final : public QObject {
    Q_OBJECT
public:
    using Json = nlohmann::ordered_json;

    struct Hooks {
        // The conversation's current room (the room context over the chat store and the active texts).
        std::function<ChatRoom()> currentRoom;
        std::function<std::optional<qint64>()> currentUserId;
        std::function<bool()> isMounted;
        // Applies a change inside a rebuild of the screen; unbound applies it directly.
        std::function<void(const std::function<void()>& change)> rebuild;
        // The group settings request; unbound asks the service through GroupRepository.
        std::function<QCoro::Task<ApiResponse<Json>>(qint64 groupId)> fetchGroupSetting;
    };

    ChatGroupMetaModule(const ChatRoomContextModule& context, Hooks hooks, QObject* parent = nullptr);

    const QString& announcement() const { return m_announcement; }
    bool isGroupMuted() const { return m_groupMuted; }
    bool canSendMessage() const { return m_canSendMessage; }
    const QString& inputDisabledHint() const { return m_inputDisabledHint; }
    qint64 communityId() const { return m_communityId; }
    int groupKind() const { return m_groupKind; }
    const std::optional<QString>& myGroupNickname() const { return m_myGroupNickname; }
    const QSet<qint64>& mutedMemberIds() const { return m_mutedMemberIds; }
    bool mutedIdsLoaded() const { return m_mutedIdsLoaded; }
    bool mutedIdsLoading() const { return m_mutedIdsLoading; }
    bool nicknameLoaded() const { return m_nicknameLoaded; }
    bool nicknameLoading() const { return m_nicknameLoading; }

    QCoro::Task<> hydrateFromCache();
    QCoro::Task<> initFromRemote();
    QCoro::Task<> loadMyNicknameIfNeeded();
    // A failed request is passed on after the loading mark is cleared.
    QCoro::Task<> loadMutedMemberIdsIfNeeded();

    bool isMemberMuted(qint64 memberId) const { return m_mutedMemberIds.contains(memberId); }
    bool isSelfMemberMuted(std::optional<qint64> userId) const;

    void applyMutedFromRemote(bool muted);
    void applyMemberMuteFromRemote(qint64 playerId, bool mute);
    // The group settings page's result: a new announcement text, or a map of changed values.
    QCoro::Task<> applyNavigatorResult(ChatRoom room, Json result);

    // Absent values keep what the cache holds; nothing while no message store is open.
    static QCoro::Task<> persistCache(qint64 groupId, std::optional<QString> announcement = std::nullopt,
                                      std::optional<bool> isMute = std::nullopt,
                                      std::optional<QString> myGroupNickname = std::nullopt);

    void reset();

private:
    bool isMounted() const;
    void applyChange(const std::function<void()>& change);
    // The current room's id when it is a group with a positive numeric id, else 0.
    qint64 currentGroupId() const;

    const ChatRoomContextModule& m_context;
    Hooks m_hooks;

    QString m_announcement;
    bool m_groupMuted = false;
    bool m_canSendMessage = true;
    QString m_inputDisabledHint;
    qint64 m_communityId = 0;
    int m_groupKind = 0;
    std::optional<QString> m_myGroupNickname;
    QSet<qint64> m_mutedMemberIds;
    bool m_mutedIdsLoaded = false;
    bool m_mutedIdsLoading = false;
    bool m_nicknameLoaded = false;
    bool m_nicknameLoading = false;
};
