/*
 * Builds the parts of one open conversation and ties them together with callbacks. The session and
 * the modules need each other, so the order in compose matters: parts the bindings use directly
 * come first, later modules are reached through bridges filled once they exist, and the session is
 * looked up on each call until it has been created. Modules built after the session hold its raw
 * pointer. The returned ChatDetailComposition owns everything, and its destructor takes the parts
 * down in an order that keeps those pointers valid.
 */
#include "screens/chat/session/chat_detail_composer.h"

#include "l10n/app_localizations.h"
#include "repositories/chat_local_repository.h"
#include "screens/chat/chat_detail_controller.h"
#include "screens/chat/chat_detail_media_asset_refresher.h"
#include "screens/chat/chat_detail_signalr_delegate.h"
#include "screens/chat/chat_read_index_reporter.h"
#include "screens/chat/chat_send_message_controller.h"
#include "screens/chat/modules/chat_detail_user_context.h"
#include "screens/chat/modules/chat_group_meta_module.h"
#include "screens/chat/modules/chat_keyboard_read_index_module.h"
#include "screens/chat/modules/chat_message_actions_module.h"
#include "screens/chat/modules/chat_message_list_module.h"
#include "screens/chat/modules/chat_message_moderation_module.h"
#include "screens/chat/modules/chat_message_scroll_module.h"
#include "screens/chat/modules/chat_reply_module.h"
#include "screens/chat/modules/chat_room_context_module.h"
#include "screens/chat/modules/chat_scene_report_module.h"
#include "screens/chat/modules/chat_signalr_ready_module.h"
#include "screens/chat/session/chat_detail_bootstrap.h"
#include "screens/chat/room_timeline.h"
#include "screens/chat/session/chat_detail_session.h"
#include "services/media_cache_service.h"
#include "signal/signalr_client.h"
#include "signal/signalr_provider.h"
#include "state/chat_store.h"
#include "utils/async/spawn_detached.h"
#include "utils/paged_controller.h"

#include <stdexcept>

ChatDetailComposition::ChatDetailComposition() = default;

ChatDetailComposition::~ChatDetailComposition() {
    // The session's teardown reaches the modules through the slot: run it while they all exist.
    if (m_session) {
        // onSessionDispose reads m_session, so this cannot be left to m_session.reset(), which
        // empties the pointer before it deletes the session. If compose threw before creating the
        // session, there is none to dispose.
        m_session->dispose();
    }
    // Users go before what they use. The bootstrap holds the scene report, the message list calls
    // the scroll module, and all of these but the reply module hold the session's raw pointer in
    // their hooks or deps, so the session goes last.
    m_bootstrap.reset();
    m_moderation.reset();
    m_keyboardReadIndex.reset();
    m_reply.reset();
    m_actions.reset();
    m_sceneReport.reset();
    m_messageList.reset();
    m_scrollModule.reset();
    m_session.reset();
}

void ChatDetailComposition::onSessionDispose() {
    ChatStore* store = m_session->providerRefs.chatStore.data();
    if (store) {
        store->clearActiveRoom(m_roomContext->roomId());
    }
    SignalRProvider* provider = m_session->providerRefs.signalRProvider.data();
    // Started without being awaited, since the destructor that leads here cannot wait. If the user
    // has not been read yet, the id passed is 0.
    spawnDetached(m_sceneReport.get(),
                  m_sceneReport->reportChatListSceneOnLeave(provider, m_userContext->userId.value_or(0)),
                  QStringLiteral("[ChatDetailComposition]"));
}

std::unique_ptr<ChatDetailComposition> ChatDetailComposer::compose(ChatDetailComposerDeps deps) {
    // Owned from the start, so a throw in a later step destroys the parts built so far.
    std::unique_ptr<ChatDetailComposition> owned(new ChatDetailComposition());
    // The callbacks capture this bare pointer. It stays valid after the return, because moving the
    // unique_ptr does not move the object.
    ChatDetailComposition* c = owned.get();
    // Every callback below reads the deps through this one shared copy.
    const auto d = std::make_shared<const ChatDetailComposerDeps>(std::move(deps));
    // Asked anew on each call, so a module sees at once that the view is gone. isMounted and
    // isDisposed are called without a check, so the caller has to set them.
    auto isActive = [d] { return d->isMounted() && !d->isDisposed(); };
    // The return type is spelled out because the lambda would otherwise return a copy of the
    // localizations, not a reference.
    auto l10n = [d]() -> const AppLocalizations& { return d->localizations(); };

    // 1. The user context, without rights until the user is read.
    c->m_userContext = std::make_unique<ChatDetailUserContext>();
    ChatDetailUserContext* user = c->m_userContext.get();
    // Reads the id at the time of the call: empty until the user is read, then the real one with
    // no rewiring.
    auto userId = [user] { return user->userId; };

    // 2. The hub gate.
    ChatSignalRReadyModule::Hooks readyHooks;
    readyHooks.provider = d->signalRProvider;
    readyHooks.isActive = isActive;
    readyHooks.showHint = d->showReconnectingHint;
    c->m_ready = std::make_unique<ChatSignalRReadyModule>(readyHooks);
    ChatSignalRReadyModule* ready = c->m_ready.get();

    // 3. The room.
    c->m_roomContext = std::make_unique<ChatRoomContextModule>(d->roomId, d->resolveAvatarUrl, d->chatType);
    ChatRoomContextModule* room = c->m_roomContext.get();
    // Works the room out afresh on each call, so callers do not hold on to an old one. Without a
    // store, or without a function that gives one, it is computed from empty inputs and the
    // localizations.
    auto currentRoom = [d, room] {
        ChatStore* store = d->chatStore ? d->chatStore() : nullptr;
        return store ? room->computeCurrentRoom(*store, d->localizations())
                     : room->computeCurrentRoom({}, {}, d->localizations());
    };

    // 4. The group's settings.
    ChatGroupMetaModule::Hooks metaHooks;
    metaHooks.currentRoom = currentRoom;
    metaHooks.currentUserId = userId;
    metaHooks.isMounted = d->isMounted;
    metaHooks.rebuild = d->setStateIfActive;
    // Built before the session because the bindings below ask it for the nickname and the mute
    // states directly, without a bridge.
    c->m_groupMeta = std::make_unique<ChatGroupMetaModule>(*room, metaHooks);
    ChatGroupMetaModule* meta = c->m_groupMeta.get();

    // 5. The slot, the bridges and a reader of the session that fails until it exists.
    c->m_listBridge = std::make_unique<ChatMessageListModuleBridge>();
    // The bindings capture the bridges, not the modules, which come only in steps 9, 10 and 14.
    // The destructor's body does not reset the bridges, so they outlast the session.
    c->m_sceneBridge = std::make_unique<ChatSceneReportModuleBridge>();
    c->m_bootstrapBridge = std::make_unique<ChatDetailBootstrapBridge>();
    ChatMessageListModuleBridge* listBridge = c->m_listBridge.get();
    ChatSceneReportModuleBridge* sceneBridge = c->m_sceneBridge.get();
    ChatDetailBootstrapBridge* bootstrapBridge = c->m_bootstrapBridge.get();
    auto session = [c]() -> ChatDetailSession& {
        // m_session is looked up on each call, since it is still empty when the bindings are made.
        // A binding that uses this reader while the session is being created ends in the
        // exception, not in a null access.
        if (!c->m_session) {
            throw std::logic_error("the conversation's session was reached before it was created");
        }
        return *c->m_session;
    };

    // 6. The bindings and the session.
    ChatDetailSessionBindings b;
    b.roomId = d->roomId;
    b.chatType = d->chatType;
    b.scrollController = d->scrollController;
    b.isMounted = d->isMounted;
    b.isDisposed = d->isDisposed;
    b.setStateIfActive = d->setStateIfActive;
    b.chatStore = d->chatStore;
    b.signalRProvider = d->signalRProvider;
    b.mediaCacheService = d->mediaCacheService;
    b.localizations = l10n;
    b.goToChatList = d->goToChatList;
    b.showTextSnack = d->showTextSnack;
    b.resolveAvatarUrl = d->resolveAvatarUrl;
    b.loadPage = [listBridge](int page, int size, std::function<void()> started) {
        return listBridge->fetchChatMessages(page, size, std::move(started));
    };
    b.isRouteVisible = d->isRouteVisible;
    b.selfUserId = userId;
    b.selfDisplayName = [user] { return user->displayName.value_or(QString()); };
    b.selfAvatar = [user] { return user->avatar; };
    b.selfAvatarMedia = [user] { return user->avatarMedia; };
    b.selfGroupNickname = [meta] { return meta->myGroupNickname(); };
    b.isGroupMuted = [meta] { return meta->isGroupMuted(); };
    b.isGroupManager = [currentRoom] { return currentRoom().isMyGroupManager(); };
    b.isSelfMemberMuted = [meta, user] { return meta->isSelfMemberMuted(user->userId); };
    b.hasPrivateChatPermission = [user] { return user->hasPrivateChatPermission(); };
    b.boundRoomId = [room] { return room->resolvedTargetId(); };
    b.boundChatType = [room] { return room->resolvedChatType(); };
    // Inserts from the session go through the list module, which also applies the scroll rules of
    // step 7.
    b.upsertMessage = [listBridge](const ChatMessage& m) { listBridge->upsertMessage(m); };
    b.removeMessageById = [listBridge](const QString& id, bool syncLocal) {
        listBridge->removeMessageById(id, syncLocal);
    };
    b.reportChatDetailScene = [sceneBridge](bool force) { return sceneBridge->reportChatDetailScene(force); };
    b.resolveIncomingSenderAvatar = d->resolveIncomingSenderAvatar;
    b.applyMutedFromRemote = [meta](bool mute) { meta->applyMutedFromRemote(mute); };
    b.applyMemberMuteFromRemote = [meta](qint64 playerId, bool mute) {
        meta->applyMemberMuteFromRemote(playerId, mute);
    };
    b.computeCurrentRoom = currentRoom;
    b.resolveToId = [](const ChatRoom& r) { return ChatRoomContextModule::resolveToId(r); };
    b.createTempLocalImageThumbnail = d->createTempLocalImageThumbnail;
    b.normalizeLocalPath = d->normalizeLocalPath;
    // The controller belongs to the session that is yet to be created, so it can only be reached
    // at the time of the call.
    b.scheduleMessageAckTimeout = [session](const QString& clientId, const QString& localId) {
        session().controller->scheduleMessageAckTimeout(clientId, localId);
    };
    b.cancelAckTimer = [session](const QString& clientId) { session().controller->cancelAckTimer(clientId); };
    b.ensureReady = [ready](QString label) { return ready->ensureReady(std::move(label)); };
    b.currentUploadCancelToken = d->currentUploadCancelToken;
    b.setCurrentUploadCancelToken = d->setCurrentUploadCancelToken;
    b.isAckStillPending = [session](const QString& localId, const QString& clientId) {
        ChatDetailSession& s = session();
        return isAckStillPending(*s.pagedMessages->items(), localId, clientId, *s.controller);
    };
    b.reconcileDelivered = [session, listBridge](const QString& localId, const QString& clientId) {
        ChatDetailSession& s = session();
        // Three of the callbacks below share ownership of the controller, so it stays alive while
        // one of them is held.
        const std::shared_ptr<ChatDetailController> ctl = s.controller;
        return reconcileDeliveredMessage(
            [ctl](const QString& id) { ctl->cancelAckTimer(id); }, [ctl](const QString& id) { ctl->clearUploadState(id); },
            clientId, *s.pagedMessages->items(), localId, [ctl](const QString& id) { ctl->markAckDelivered(id); },
            [listBridge](const QString& id, bool syncLocal) { listBridge->removeMessageById(id, syncLocal); });
    };
    b.resendMessage = [session, d](QString messageId, bool isAutoRetry) {
        ChatSendMessageController* sender = session().sendController.get();
        // The caller's own way of sending media again wins; without one, the fallback sends the
        // file through the session's sendController.
        ChatSendMessageController::RetryAsMedia retry = d->retryAsMedia;
        if (!retry) {
            retry = [sender, d](PickedFile file, MessageType type, QString id, QString clientId, QString text) {
                // Mind the order: the lambda receives id before clientId, but this call passes
                // clientId before id. Both are QStrings, so a swap would still compile.
                return sender->sendMediaMessageInternal(std::move(file), type, d->normalizeLocalPath, clientId, id,
                                                        text);
            };
        }
        return sender->resendMessage(std::move(messageId), isAutoRetry, std::move(retry));
    };
    b.ackTimeoutText = d->ackTimeoutText;
    b.onPage1RemoteRefresh = [listBridge](const ChatRoomPage1Refresh& r) { listBridge->onPage1RemoteRefresh(r); };
    b.reloadAfterMessagesCleared = [listBridge](qint64 groupId) {
        return listBridge->reloadAfterMessagesCleared(groupId);
    };
    b.onStoredPlayerInfoChanged = [bootstrapBridge] { bootstrapBridge->onStoredPlayerInfoChanged(); };
    b.runAfterFirstFrame = [bootstrapBridge] { return bootstrapBridge->runAfterFirstFrame(); };
    // The session gets the slot's address now, while the callback is filled in at the end. The
    // slot is a member of the composition, so the address stays valid as long as the session
    // lives.
    ChatDetailComposition::VoidCallbackSlot* slot = &c->m_slot;
    b.onSessionDispose = [slot] { slot->call(); };
    b.afterNextFrame = d->afterNextFrame;
    b.bindRedPacketMessage = d->bindRedPacketMessage;
    // b is moved from here and must not be used afterwards.
    c->m_session = ChatDetailSession::create(std::move(b));
    // The session exists now, so the modules below take s directly instead of the checked reader.
    // That holds only because the destructor drops them before the session.
    ChatDetailSession* s = c->m_session.get();

    // 7. The scroll rules.
    ChatMessageScrollModule::Hooks scrollHooks;
    scrollHooks.isActive = isActive;
    scrollHooks.hasPendingAcks = [s] { return s->signalRDelegate->hasPendingAcks(); };
    scrollHooks.flushPendingAcks = [s] { s->signalRDelegate->flushPendingAcks(); };
    scrollHooks.itemCount = [s] { return int(s->pagedMessages->items()->size()); };
    // Through the session, so a callback left over when the conversation closes never runs.
    scrollHooks.afterNextFrame = [s](std::function<void()> run) { s->afterNextFrame(std::move(run)); };
    c->m_scrollModule = std::make_unique<ChatMessageScrollModule>(d->scrollController, scrollHooks);
    ChatMessageScrollModule* scroll = c->m_scrollModule.get();

    // 8. The keyboard's read-index trigger.
    ChatKeyboardReadIndexModule::Hooks keyboardHooks;
    keyboardHooks.isActive = isActive;
    // Without a function for the inset it is a constant 0, so the module never sees the keyboard
    // move.
    keyboardHooks.keyboardInset = d->keyboardInset ? d->keyboardInset : [] { return 0.0; };
    keyboardHooks.isNearBottom = [scroll] { return scroll->isNearBottomForKeyboardReadIndex(); };
    keyboardHooks.onSignificantChange = [s] { s->readIndexReporter->scheduleReportAfterKeyboardChange(); };
    c->m_keyboardReadIndex = std::make_unique<ChatKeyboardReadIndexModule>(keyboardHooks);

    // 9. The list module, behind the list bridge.
    ChatMessageListModule::Hooks listHooks;
    listHooks.store = d->chatStore;
    listHooks.l10n = l10n;
    listHooks.currentUserId = userId;
    listHooks.isActive = isActive;
    listHooks.resolveAvatarUrl = d->resolveAvatarUrl;
    listHooks.mediaCache = [s] { return s->providerRefs.mediaCacheService.data(); };
    // The list module does not know the scroll module; an insert or replace reaches it through
    // this call, so step 7 has to come first.
    listHooks.afterUpsert = [scroll](const ChatMessage& m) { scroll->onAfterMessageUpsert(m); };
    listHooks.scheduleReadIndex = [s] { s->readIndexReporter->scheduleReport(); };
    c->m_messageList = std::make_unique<ChatMessageListModule>(*room, s->timeline,
                                                               ChatLocalRepository::sharedInstance(), listHooks);
    // Calls the bindings send to the bridge arrive at the module from here on. The bridge holds it
    // in a QPointer, which turns null when the destructor drops the module ahead of the session.
    listBridge->setModule(c->m_messageList.get());

    // 10. The scene report, behind the scene bridge.
    ChatSceneReportModule::Hooks sceneHooks;
    sceneHooks.store = d->chatStore;
    sceneHooks.l10n = l10n;
    sceneHooks.provider = d->signalRProvider;
    sceneHooks.ensureConnected = [ready](SignalRProvider* p, QString label) {
        return ready->ensureConnected(p, std::move(label));
    };
    sceneHooks.afterReport = [s] { s->readIndexReporter->scheduleReport(); };
    sceneHooks.connectionState = [s] {
        SignalRProvider* provider = s->providerRefs.signalRProvider.data();
        // A missing provider counts as disconnected, so the module needs no separate case for it.
        return provider ? provider->connectionState() : SignalRConnectionState::disconnected;
    };
    c->m_sceneReport = std::make_unique<ChatSceneReportModule>(*room, sceneHooks);
    sceneBridge->setModule(c->m_sceneReport.get());

    // 11. Recall and delete.
    auto cachedProvider = [s] { return s->providerRefs.signalRProvider.data(); };
    ChatMessageActionsModule::Hooks actionHooks;
    actionHooks.currentRoom = currentRoom;
    actionHooks.l10n = l10n;
    actionHooks.isActive = isActive;
    actionHooks.showTextSnack = d->showTextSnack;
    actionHooks.confirmRecall = d->confirmRecall;
    actionHooks.confirmDelete = d->confirmDelete;
    actionHooks.provider = cachedProvider;
    // Takes the same way as a removal by the session, so both end in the list module.
    actionHooks.removeMessageById = [listBridge](const QString& id, bool syncLocal) {
        listBridge->removeMessageById(id, syncLocal);
    };
    actionHooks.rebuild = d->setStateIfActive;
    c->m_actions = std::make_unique<ChatMessageActionsModule>(*room, s->controller, *s->pagedMessages,
                                                              ChatLocalRepository::sharedInstance(), actionHooks);

    // 12. Reply.
    c->m_reply = std::make_unique<ChatReplyModule>(ChatReplyModule::Hooks{isActive, d->setStateIfActive});

    // 13. Forwarding and member moderation.
    ChatMessageModerationModule::Hooks moderationHooks;
    moderationHooks.currentRoom = currentRoom;
    moderationHooks.l10n = l10n;
    moderationHooks.isActive = isActive;
    moderationHooks.showTextSnack = d->showTextSnack;
    moderationHooks.confirmKick = d->confirmKickMember;
    moderationHooks.confirmMute = d->confirmMuteMember;
    moderationHooks.confirmUnmute = d->confirmUnmuteMember;
    moderationHooks.provider = cachedProvider;
    moderationHooks.pickForwardTargets = d->pickForwardTargets;
    // Gets the same settings and user objects that the bindings read, so moderation and the
    // session judge by the same state.
    c->m_moderation = std::make_unique<ChatMessageModerationModule>(*room, *meta, *user, moderationHooks);

    // 14. The ordered start, behind the bootstrap bridge.
    ChatDetailBootstrap::Deps start;
    // The pointers set below are not owned by the bootstrap. Each part must exist by now, and the
    // destructor drops the bootstrap first because of them.
    start.isMounted = d->isMounted;
    start.chatStore = d->chatStore;
    start.localizations = l10n;
    start.userContext = user;
    start.roomContext = room;
    start.groupMeta = meta;
    start.session = s;
    start.sceneReport = c->m_sceneReport.get();
    start.mediaCacheService = [s] { return s->providerRefs.mediaCacheService.data(); };
    start.onUserContextChanged = d->onUserContextChanged;
    c->m_bootstrap = std::make_unique<ChatDetailBootstrap>(start);
    // Has to come before the session starts, since the bindings for the first frame and for
    // changed player data lead here.
    bootstrapBridge->setBootstrap(c->m_bootstrap.get());

    // 15. Start; 16. the slot is filled last.
    s->start();
    // Set after start() has returned: if that throws, the destructor's dispose finds no callback
    // here and leaves the active room and the scene alone. The callback may hold c as a bare
    // pointer, because the slot is a member of c.
    c->m_slot.callback = [c] { c->onSessionDispose(); };
    return owned;
}
