#pragma once

#include "conversation/session/conversation_ports.h"
#include "models/chat_room.h"
#include "models/message_model.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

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
template <typename T> class PagedController;

// One open conversation's session-level objects: the room's shared controller, the paged message list, the
// read-index reporter, the media asset refresher, the hub event delegate and subscriptions, and the send
// pipeline. `start` attaches its listeners and schedules the ordered start after the first frame; `dispose`
// undoes everything in a fixed order. Every deferred step checks that the session is still alive and not
// disposed, so a screen closed early leaves nothing running. It reaches the screen, the services, the list
// and the room's modules only through `ports`, which the composer fills; the list and room ports may reach
// modules made after the session, so they are called only once the composition is built.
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

    // `chatType` is the route's room kind (group routes say so); with the id it keys the room's shared
    // controller. Every port but the dialogs must be set.
    static std::unique_ptr<ChatDetailSession> create(QString roomId, std::optional<ChatType> chatType,
                                                     ChatScrollController* scrollController,
                                                     ConversationPorts ports);
    ~ChatDetailSession() override;

    void start();
    // Never throws: a failure is logged and the conversation goes on without live events.
    QCoro::Task<> attachSignalR();
    void attachPagedControllerListener();
    void upsertMessage(const ChatMessage& message);
    // Sends a failed message again, a media message through the media port's retry. Never throws.
    QCoro::Task<> resendMessage(QString messageId, bool isAutoRetry);
    void dispose();
    bool isDisposed() const { return m_disposed; }
    bool isStarted() const { return m_started; }

    const QString roomId;
    const std::optional<ChatType> chatType;
    ChatScrollController* const scrollController;
    const ConversationPorts ports;
    ProviderRefs providerRefs;
    // The room's one owner of its messages and outbox, shared with every other screen of the room.
    const std::shared_ptr<RoomTimeline> timeline;
    const std::shared_ptr<ChatDetailController> controller;
    PagedController<ChatMessage>* const pagedMessages;
    std::unique_ptr<ChatReadIndexReporter> readIndexReporter;
    std::unique_ptr<ChatDetailMediaAssetRefresher> mediaAssetRefresher;
    std::unique_ptr<ChatDetailSignalRDelegate> signalRDelegate;
    // The room's one hub subscription (the timeline's), handing events to this screen while it is the newest.
    std::shared_ptr<ChatSignalRSubscriptionManager> subscriptionManager;
    std::unique_ptr<ChatSendMessageController> sendController;
    bool hasPage1RefreshSubscription() const { return bool(m_page1RefreshSubscription); }
    bool wasInitialLoading() const { return m_wasInitialLoading; }

    // Runs `run` after the screen's next frame, only while the session is alive and not disposed.
    void afterNextFrame(std::function<void()> run);

private:
    class CachedServices;

    ChatDetailSession(QString roomId, std::optional<ChatType> chatType,
                      ChatScrollController* scrollController, ConversationPorts ports,
                      std::shared_ptr<RoomTimeline> timeline);
    void bindHubEvents();
    void bindSendPipeline();

    bool isActive() const;
    ChatType roomType() const;
    void refreshProviderRefs();
    void onScroll();
    void onPagedControllerChanged();
    void afterLoad();

    // The services as the send pipeline reads them: the hub and the media cache the session holds.
    std::unique_ptr<CachedServices> m_cachedServices;
    QMetaObject::Connection m_page1RefreshSubscription;
    QMetaObject::Connection m_storedUserListener;
    QMetaObject::Connection m_scrollListener;
    QMetaObject::Connection m_pagedListener;
    bool m_wasInitialLoading = false;
    bool m_started = false;
    bool m_disposed = false;
};
