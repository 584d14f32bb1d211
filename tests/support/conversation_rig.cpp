#include "support/conversation_rig.h"

#include "l10n/app_localizations.h"
#include "l10n/conversation_texts.h"
#include "repositories/chat_local_repository.h"
#include "screens/chat/chat_detail_controller.h"
#include "screens/chat/chat_detail_media_asset_refresher.h"
#include "screens/chat/chat_detail_signalr_delegate.h"
#include "screens/chat/chat_read_index_reporter.h"
#include "screens/chat/chat_send_message_controller.h"
#include "screens/chat/chat_signalr_subscription_manager.h"
#include "screens/chat/modules/chat_message_list_module.h"
#include "screens/chat/modules/chat_message_scroll_module.h"
#include "screens/chat/modules/chat_room_context_module.h"
#include "screens/chat/modules/chat_scene_report_module.h"
#include "screens/chat/modules/chat_scroll_controller.h"
#include "screens/chat/modules/chat_signalr_ready_module.h"
#include "services/media_cache_service.h"
#include "signal/signalr_provider.h"
#include "state/chat_store.h"
#include "utils/image_thumbnail_service.h"
#include "utils/paged_controller.h"
#include "utils/upload_cancel_token.h"

namespace testkit {

namespace {
const AppLocalizations& l10n() {
    return AppLocalizations::current();
}
} // namespace

ConversationRig::ConversationRig(Options options)
    : m_options(std::move(options)) {
    user.userId = m_options.userId;
    user.displayName = m_options.displayName;
    user.permission = m_options.permission;
    ChatStore* store = m_options.store;
    SignalRProvider* provider = m_options.provider;
    HubInvoker* hub = m_options.hub ? m_options.hub : provider;
    auto active = [this] { return isActive(); };

    context = std::make_unique<ChatRoomContextModule>(m_options.roomId, ChatRoomContextModule::AvatarUrlResolver(),
                                                      m_options.type);
    ChatRoom room = store ? context->computeCurrentRoom(*store, l10n()) : context->computeCurrentRoom({}, {}, l10n());
    context->syncFromRoom(room);
    controller = ChatDetailController::create();
    bridge = std::make_unique<ChatMessageListModuleBridge>();
    list = std::make_unique<PagedController<ChatMessage>>(
        20,
        [this](int page, int size, std::function<void()> started) {
            return bridge->fetchChatMessages(page, size, std::move(started));
        },
        PagedControllerOptions{.deferLoadingIndicatorUntilNetwork = true});
    scroll = std::make_unique<ChatScrollController>();

    ChatReadIndexReporter::Hooks reportHooks;
    reportHooks.isActive = active;
    reportHooks.boundRoomId = [this] { return context->resolvedTargetId(); };
    reportHooks.boundChatType = [this] { return context->resolvedChatType(); };
    reportHooks.items = [this] { return list->items(); };
    reportHooks.hub = [hub] { return hub; };
    reporter = std::make_unique<ChatReadIndexReporter>(reportHooks);

    ChatSignalRReadyModule::Hooks readyHooks;
    readyHooks.provider = [provider] { return provider; };
    readyHooks.isActive = active;
    readyHooks.showHint = [this] { snacks << QStringLiteral("Reconnecting to server, please wait..."); };
    if (m_options.hubReady) {
        readyHooks.connector = [ready = m_options.hubReady](SignalRProvider*) -> QCoro::Task<> {
            if (!ready()) {
                throw std::runtime_error("SignalR 未连接，无法发送消息");
            }
            co_return;
        };
    }
    ready = std::make_unique<ChatSignalRReadyModule>(readyHooks);

    ChatSceneReportModule::Hooks sceneHooks;
    sceneHooks.store = [store] { return store; };
    sceneHooks.l10n = l10n;
    sceneHooks.provider = [provider] { return provider; };
    sceneHooks.ensureConnected = [this](SignalRProvider* p, QString label) {
        return ready->ensureConnected(p, std::move(label));
    };
    sceneHooks.afterReport = [this] { reporter->scheduleReport(); };
    scenes = std::make_unique<ChatSceneReportModule>(*context, sceneHooks);

    ChatMessageScrollModule::Hooks scrollHooks;
    scrollHooks.isActive = active;
    scrollHooks.itemCount = [this] { return int(list->items()->size()); };
    scrollHooks.hasPendingAcks = [this] { return delegate && delegate->hasPendingAcks(); };
    scrollHooks.flushPendingAcks = [this] { delegate->flushPendingAcks(); };
    scrollModule = std::make_unique<ChatMessageScrollModule>(scroll.get(), scrollHooks);

    ChatMessageListModule::Hooks listHooks;
    listHooks.store = [store] { return store; };
    listHooks.l10n = l10n;
    listHooks.currentUserId = [this] { return user.userId; };
    listHooks.isActive = active;
    listHooks.afterUpsert = [this](const ChatMessage& message) { scrollModule->onAfterMessageUpsert(message); };
    listHooks.scheduleReadIndex = [this] { reporter->scheduleReport(); };
    listModule = std::make_unique<ChatMessageListModule>(*context, controller, *list,
                                                         ChatLocalRepository::sharedInstance(), listHooks);
    bridge->setModule(listModule.get());

    auto currentRoom = [this, store] {
        return store ? context->computeCurrentRoom(*store, l10n()) : context->computeCurrentRoom({}, {}, l10n());
    };

    ChatDetailSendDelegate send;
    send.localizations = l10n;
    send.chatStore = [store] { return store; };
    send.signalRProvider = [hub] { return hub; };
    send.selfUserId = [this] { return user.userId; };
    send.selfDisplayName = [this] { return user.displayName.value_or(QString()); };
    send.selfAvatar = [this] { return user.avatar; };
    send.selfAvatarMedia = [this] { return user.avatarMedia; };
    send.selfGroupNickname = [] { return std::optional<QString>(); };
    send.isGroupMuted = [this] { return groupMuted; };
    send.isGroupManager = [this] { return groupManager; };
    send.isSelfMemberMuted = [this] { return selfMemberMuted; };
    send.hasPrivateChatPermission = [this] { return user.hasPrivateChatPermission(); };
    send.isMounted = [this] { return mounted; };
    send.isDisposed = [this] { return disposed; };
    send.computeCurrentRoom = currentRoom;
    send.resolveToId = [](const ChatRoom& r) { return ChatRoomContextModule::resolveToId(r); };
    send.upsertMessage = [this](const ChatMessage& m) { bridge->upsertMessage(m); };
    send.removeMessageById = [this](const QString& id, bool syncLocal) { bridge->removeMessageById(id, syncLocal); };
    send.scheduleMessageAckTimeout = [this](const QString& clientId, const QString& localId) {
        controller->scheduleMessageAckTimeout(clientId, localId);
    };
    send.cancelAckTimer = [this](const QString& clientId) { controller->cancelAckTimer(clientId); };
    auto reconcile = [this](const QString& localId, const QString& clientId) {
        const std::shared_ptr<ChatDetailController> c = controller;
        return reconcileDeliveredMessage(
            [c](const QString& id) { c->cancelAckTimer(id); }, [c](const QString& id) { c->clearUploadState(id); },
            clientId, *list->items(), localId, [c](const QString& id) { c->markAckDelivered(id); },
            [this](const QString& id, bool syncLocal) { bridge->removeMessageById(id, syncLocal); });
    };
    send.reconcileDelivered = reconcile;
    send.ensureReady = [this](QString label) { return ready->ensureReady(std::move(label)); };
    send.showTextSnack = [this](const QString& text) { snacks << text; };
    send.mediaCacheService = [cache = m_options.mediaCache] { return cache; };
    send.createTempLocalImageThumbnail = [](QString sourcePath, QString cacheKey) {
        return ImageThumbnailService::createTempLocalThumbnail(std::move(sourcePath), std::move(cacheKey));
    };
    send.currentUploadCancelToken = [this] { return currentUploadToken; };
    send.setCurrentUploadCancelToken = [this](std::shared_ptr<UploadCancelToken> token) {
        currentUploadToken = std::move(token);
    };
    sender = std::make_unique<ChatSendMessageController>(controller, send);
    controller->bindAckMessageSideEffects(
        [this](const QString& localId, const QString& clientId) {
            return isAckStillPending(*list->items(), localId, clientId, *controller);
        },
        reconcile, [] { return ConversationTexts::ackTimedOut(l10n()); });

    ChatDetailSignalRDelegate::Hooks events;
    events.isMounted = [this] { return mounted; };
    events.isDisposed = [this] { return disposed; };
    events.isRouteVisible = [this] { return isActive() && routeVisible; };
    events.selfUserId = [this] { return user.userId; };
    events.boundRoomId = [this] { return context->resolvedTargetId(); };
    events.boundChatType = [this] { return context->resolvedChatType(); };
    events.scrollOffset = [this] { return scroll->hasPosition() ? scroll->offset() : 0.0; };
    events.upsertMessage = send.upsertMessage;
    events.removeMessageById = send.removeMessageById;
    events.reloadAfterMessagesCleared = [this](qint64 groupId) { return bridge->reloadAfterMessagesCleared(groupId); };
    events.scheduleReadIndex = [this] { reporter->scheduleReport(); };
    events.reportChatDetailScene = [this](bool force) { return scenes->reportChatDetailScene(force); };
    events.chatStore = [store] { return store; };
    events.goToChatList = [this] { ++chatListVisits; };
    events.setStateIfActive = [this](const std::function<void()>& change) {
        if (isActive()) {
            ++rebuilds;
            change();
        }
    };
    events.localizations = l10n;
    if (m_options.recordRedPacketBinds) {
        events.bindRedPacketMessage = [this](qint64 packet, qint64 message, const QDateTime& time) {
            redPacketBinds << QStringLiteral("%1 %2 %3").arg(packet).arg(message).arg(time.toUTC().toString(Qt::ISODateWithMs));
        };
    }
    delegate = std::make_unique<ChatDetailSignalRDelegate>(m_options.roomId, controller, *list,
                                                           ChatLocalRepository::sharedInstance(), events);
    subscriptions = std::make_unique<ChatSignalRSubscriptionManager>(
        delegate.get(), m_options.roomId, [this] { return context->resolvedChatType(); });

    ChatDetailMediaAssetRefresher::Hooks assetHooks;
    assetHooks.isActive = active;
    assetHooks.items = [this] { return list->items(); };
    assetHooks.replaceItems = [this](std::vector<ChatMessage> merged) { list->assignAll(std::move(merged)); };
    assetHooks.setStateSafely = events.setStateIfActive;
    assetHooks.boundChatType = [this] { return context->resolvedChatType(); };
    assetHooks.mediaCache = send.mediaCacheService;
    assetHooks.fetchAssets = [](QList<qint64> ids) {
        return ChatLocalRepository::sharedInstance()->fetchMediaAssetsBatch(std::move(ids));
    };
    assets = std::make_unique<ChatDetailMediaAssetRefresher>(assetHooks);
}

ConversationRig::~ConversationRig() {
    assets->stop();
    subscriptions->dispose();
    reporter->dispose();
    controller->dispose();
}

QStringList ConversationRig::ids() const {
    QStringList out;
    for (const ChatMessage& m : *list->items()) {
        out << m.id;
    }
    return out;
}

std::optional<ChatMessage> ConversationRig::find(const QString& id) const {
    for (const ChatMessage& m : *list->items()) {
        if (m.id == id) {
            return m;
        }
    }
    return std::nullopt;
}

QCoro::Task<> ConversationRig::sendText(const QString& text, std::optional<LinkCardStatus> draft,
                                        std::optional<QString> replyPrefix) {
    QCoro::Task<> sending = sender->sendTextMessage([this] { ++inputClears; }, draft, text.trimmed(),
                                                    [replyPrefix] { return replyPrefix; });
    co_await std::move(sending);
}

QCoro::Task<> ConversationRig::sendMedia(PickedFile file, MessageType type) {
    QCoro::Task<> sending =
        sender->sendMediaMessageInternal(std::move(file), type, &MediaCacheService::normalizePath);
    co_await std::move(sending);
}

QCoro::Task<> ConversationRig::resend(QString messageId, bool isAutoRetry) {
    ChatSendMessageController* controller = sender.get();
    QCoro::Task<> resending = controller->resendMessage(
        std::move(messageId), isAutoRetry,
        [controller](PickedFile file, MessageType type, QString id, QString clientId, QString text) {
            return controller->sendMediaMessageInternal(std::move(file), type,
                                                        &MediaCacheService::normalizePath, clientId, id, text);
        });
    co_await std::move(resending);
}

} // namespace testkit
