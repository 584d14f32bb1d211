#pragma once

#include "models/avatar_media_model.h"
#include "models/chat_room.h"
#include "models/message_model.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class AppLocalizations;
class ChatDetailController;
class ChatDetailMediaAssetRefresher;
class ChatDetailSignalRDelegate;
class ChatReadIndexReporter;
class ChatScrollController;
class ChatSendMessageController;
class ChatSignalRSubscriptionManager;
class ChatStore;
class RoomTimeline;
class MediaCacheService;
class SignalRProvider;
class UploadCancelToken;
struct ChatRoomPage1Refresh;
template <typename T> class PagedController;
template <typename T> struct PagedListResponse;

// The callbacks through which one open conversation's session reaches its screen and its modules. The
// composer fills them; members that read modules or the session made later call them only when invoked.
struct ChatDetailSessionBindings {
    using Update = std::function<void()>;

    QString roomId;
    // The route's room kind (group routes say so); with the id it keys the room's shared controller.
    std::optional<ChatType> chatType;
    ChatScrollController* scrollController = nullptr;
    std::function<bool()> isMounted;
    std::function<bool()> isDisposed;
    std::function<void(const Update&)> setStateIfActive;
    std::function<ChatStore*()> chatStore;
    std::function<SignalRProvider*()> signalRProvider;
    std::function<MediaCacheService*()> mediaCacheService;
    std::function<const AppLocalizations&()> localizations;
    std::function<void()> goToChatList;
    std::function<void(const QString&)> showTextSnack;
    std::function<std::optional<QString>(const std::optional<QString>&)> resolveAvatarUrl;
    std::function<QCoro::Task<PagedListResponse<ChatMessage>>(int page, int pageSize,
                                                              std::function<void()> onNetworkLoadStarted)>
        loadPage;
    std::function<bool()> isRouteVisible;
    std::function<std::optional<qint64>()> selfUserId;
    std::function<QString()> selfDisplayName;
    std::function<std::optional<QString>()> selfAvatar;
    std::function<std::optional<AvatarMediaModel>()> selfAvatarMedia;
    std::function<std::optional<QString>()> selfGroupNickname;
    std::function<bool()> isGroupMuted;
    std::function<bool()> isGroupManager;
    std::function<bool()> isSelfMemberMuted;
    std::function<bool()> hasPrivateChatPermission;
    std::function<std::optional<qint64>()> boundRoomId;
    std::function<std::optional<ChatType>()> boundChatType;
    std::function<void(const ChatMessage&)> upsertMessage;
    std::function<void(const QString& id, bool syncLocal)> removeMessageById;
    std::function<QCoro::Task<>(bool force)> reportChatDetailScene;
    std::function<std::optional<QString>(const std::optional<QString>& avatar,
                                         const std::optional<QString>& avatarMedia)>
        resolveIncomingSenderAvatar;
    std::function<void(bool mute)> applyMutedFromRemote;
    std::function<void(qint64 playerId, bool mute)> applyMemberMuteFromRemote;
    std::function<ChatRoom()> computeCurrentRoom;
    std::function<qint64(const ChatRoom&)> resolveToId;
    std::function<QCoro::Task<std::optional<QString>>(QString sourcePath, QString cacheKey)>
        createTempLocalImageThumbnail;
    std::function<QString(const QString&)> normalizeLocalPath;
    std::function<void(const QString& clientMessageId, const QString& localId)> scheduleMessageAckTimeout;
    std::function<void(const QString& clientMessageId)> cancelAckTimer;
    std::function<QCoro::Task<bool>(QString label)> ensureReady;
    std::function<std::shared_ptr<UploadCancelToken>()> currentUploadCancelToken;
    std::function<void(std::shared_ptr<UploadCancelToken>)> setCurrentUploadCancelToken;
    std::function<bool(const QString& localId, const QString& clientMessageId)> isAckStillPending;
    std::function<bool(const QString& localId, const QString& clientMessageId)> reconcileDelivered;
    std::function<QCoro::Task<>(QString messageId, bool isAutoRetry)> resendMessage;
    std::function<QString()> ackTimeoutText;
    std::function<void(const ChatRoomPage1Refresh&)> onPage1RemoteRefresh;
    std::function<QCoro::Task<>(qint64 groupId)> reloadAfterMessagesCleared;
    std::function<void()> onStoredPlayerInfoChanged;
    std::function<QCoro::Task<>()> runAfterFirstFrame;
    std::function<void()> onSessionDispose;
    // Runs the callback once after the screen's next frame; unbound, a queued call does.
    std::function<void(std::function<void()>)> afterNextFrame;
    // Ties a red packet to its message; unbound, the red-packet repository's.
    std::function<void(qint64 packetId, qint64 messageId, const QDateTime& createTime)> bindRedPacketMessage;
};

// One open conversation's session-level objects: the room's shared controller, the paged message list, the
// read-index reporter, the media asset refresher, the hub event delegate and subscriptions, and the send
// pipeline. `start` attaches its listeners and schedules the ordered start after the first frame; `dispose`
// undoes everything in a fixed order. Every deferred step checks that the session is still alive and not
// disposed, so a screen closed early leaves nothing running.
class ChatDetailSession final : public QObject {
    Q_OBJECT
public:
    // The session's cached service references.
    struct ProviderRefs {
        QPointer<MediaCacheService> mediaCacheService;
        QPointer<SignalRProvider> signalRProvider;
        QPointer<ChatStore> chatStore;
    };

    static constexpr int pageSize = 20;
    static constexpr double loadOlderWithinPx = 200;
    static constexpr double afterLoadReadIndexPx = 100;
    static constexpr double scrollReadIndexPx = 80;

    static std::unique_ptr<ChatDetailSession> create(ChatDetailSessionBindings bindings);
    ~ChatDetailSession() override;

    void start();
    // Never throws: a failure is logged and the conversation goes on without live events.
    QCoro::Task<> attachSignalR();
    void attachPagedControllerListener();
    void upsertMessage(const ChatMessage& message);
    void dispose();
    bool isDisposed() const { return m_disposed; }
    bool isStarted() const { return m_started; }

    const ChatDetailSessionBindings bindings;
    ProviderRefs providerRefs;
    // The room's one owner of its messages and outbox, shared with every other screen of the room.
    const std::shared_ptr<RoomTimeline> timeline;
    const std::shared_ptr<ChatDetailController> controller;
    PagedController<ChatMessage>* const pagedMessages;
    std::unique_ptr<ChatReadIndexReporter> readIndexReporter;
    std::unique_ptr<ChatDetailMediaAssetRefresher> mediaAssetRefresher;
    std::unique_ptr<ChatDetailSignalRDelegate> signalRDelegate;
    std::unique_ptr<ChatSignalRSubscriptionManager> subscriptionManager;
    std::unique_ptr<ChatSendMessageController> sendController;
    bool hasPage1RefreshSubscription() const { return bool(m_page1RefreshSubscription); }
    bool wasInitialLoading() const { return m_wasInitialLoading; }

    // Runs `run` after the screen's next frame, only while the session is alive and not disposed.
    void afterNextFrame(std::function<void()> run);

private:
    ChatDetailSession(ChatDetailSessionBindings bindings, std::shared_ptr<RoomTimeline> timeline);

    bool isActive() const;
    ChatType roomType() const;
    void refreshProviderRefs();
    void onScroll();
    void onPagedControllerChanged();
    void afterLoad();

    QMetaObject::Connection m_page1RefreshSubscription;
    QMetaObject::Connection m_storedUserListener;
    QMetaObject::Connection m_scrollListener;
    QMetaObject::Connection m_pagedListener;
    bool m_wasInitialLoading = false;
    bool m_started = false;
    bool m_disposed = false;
};
