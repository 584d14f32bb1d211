#pragma once

#include "models/chat_room.h"
#include "models/message_model.h"
#include "utils/media_cache_scope.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class AppLocalizations;
class ChatDetailController;
class ChatLocalRepository;
class ChatStore;
struct IncomingMessage;
template <typename T> class PagedController;

// Applies the room-level hub events that the room's subscriptions matched to the open conversation:
// incoming messages, delivery and read acknowledgements (kept pending until their message is listed),
// recalls and rejections, link-card and red-packet updates, and group events that lead out of the room.
class ChatDetailSignalRDelegate : public QObject {
    Q_OBJECT
public:
    struct Hooks {
        std::function<bool()> isMounted;
        std::function<bool()> isDisposed;
        std::function<bool()> isRouteVisible;
        std::function<std::optional<qint64>()> selfUserId;
        std::function<std::optional<qint64>()> boundRoomId;
        std::function<std::optional<ChatType>()> boundChatType;
        // 0 without a position; 0 is the newest end.
        std::function<double()> scrollOffset;
        std::function<std::optional<QString>(const std::optional<QString>& avatar,
                                             const std::optional<QString>& avatarMedia)>
            resolveIncomingSenderAvatar;
        std::function<void(const ChatMessage&)> upsertMessage;
        // The messages of one turn in arrival order, as one change; unset, each goes through upsertMessage.
        std::function<void(const std::vector<ChatMessage>&)> upsertMessages;
        std::function<void(const QString& id, bool syncLocal)> removeMessageById;
        std::function<QCoro::Task<>(qint64 groupId)> reloadAfterMessagesCleared;
        std::function<void()> scheduleReadIndex;
        std::function<QCoro::Task<>(bool force)> reportChatDetailScene;
        std::function<ChatStore*()> chatStore;
        std::function<void()> goToChatList;
        std::function<void(const std::function<void()>& change)> setStateIfActive;
        std::function<const AppLocalizations&()> localizations;
        std::function<void(const ChatMessage&, MediaCacheScope)> prefetch;
        std::function<void(bool mute)> applyMutedFromRemote;
        std::function<void(qint64 playerId, bool mute)> applyMemberMuteFromRemote;
        // Started without waiting; unbound, the red-packet repository's.
        std::function<void(qint64 packetId, qint64 messageId, const QDateTime& createTime)>
            bindRedPacketMessage;
    };

    static constexpr double readIndexNearBottomPx = 100;
    // Ties a red packet to its message through the repository, without waiting for the answer.
    static void bindRedPacketWithoutWaiting(qint64 packetId, qint64 messageId, const QDateTime& createTime);

    ChatDetailSignalRDelegate(QString roomId, std::shared_ptr<ChatDetailController> controller,
                              PagedController<ChatMessage>& list,
                              std::shared_ptr<ChatLocalRepository> repository, Hooks hooks,
                              QObject* parent = nullptr);
    ~ChatDetailSignalRDelegate() override;

    void onNewMessage(const IncomingMessage& incoming);
    // The room's messages of one turn, in arrival order: listed together, the room read once.
    void onNewMessages(const std::vector<IncomingMessage>& incoming);
    void onAckDelivered(std::optional<QString> clientMessageId, qint64 messageId, qint64 senderId);
    void onAckRead(qint64 messageId, qint64 readerId);
    void onMessageDeleted(bool isRecalled, qint64 messageId);
    void onSendRejected(std::optional<QString> clientMessageId, QString code, QString reason);
    void onGroupMessagesCleared(qint64 groupId);
    void onGroupDisbanded(qint64 groupId);
    void onLeaveGroup(qint64 playerId, qint64 groupId);
    void onJoinGroup(qint64 playerId, qint64 groupId);
    void onGroupMuteChanged(bool mute);
    void onGroupMemberMuteChanged(bool mute, qint64 playerId);
    void onLinkCardUpdated(const LinkCardPayload& linkCard, qint64 messageId, std::optional<QString> text);
    void onRedPacketUpdated(qint64 grabPlayerId, qint64 messageId, qint64 packetId,
                            const RedPacketPayload& redPacket, std::optional<QString> text,
                            double grabAmount);
    void onReconnected();

    void flushPendingAcks();
    bool hasPendingAcks() const { return !m_pendingDelivered.isEmpty() || !m_pendingRead.isEmpty(); }

private:
    bool isLive() const;
    qint64 self() const;
    int indexOfId(const QString& id) const;
    void apply(const std::function<void()>& change);
    void bindRedPacketMessageIfNeeded(const ChatMessage& message, qint64 messageId);
    std::pair<ChatType, qint64> boundTarget() const;
    void markDelivered(const QString& id);

    QString m_roomId;
    std::shared_ptr<ChatDetailController> m_controller;
    PagedController<ChatMessage>& m_list;
    std::shared_ptr<ChatLocalRepository> m_repository;
    Hooks m_hooks;
    QSet<qint64> m_pendingDelivered;
    QSet<qint64> m_pendingRead;
};
