/*
 * Builds the objects of one open conversation in a fixed order, wires them together with small
 * callbacks, and takes them down again. The composition owns the modules, while Build carries raw
 * pointers from step to step and makes the callbacks that several modules share. The session is
 * made before the list, scene and bootstrap modules, so it holds bridges that receive their module
 * later. On the way out the session is disposed first, and its teardown comes back through the
 * room port and the slot to onSessionDispose, which still needs the modules.
 */
#include "conversation/session/chat_detail_composer.h"

#include "conversation/chat_detail_controller.h"
#include "conversation/chat_detail_media_asset_refresher.h"
#include "conversation/chat_detail_signalr_delegate.h"
#include "conversation/chat_read_index_reporter.h"
#include "conversation/chat_send_message_controller.h"
#include "conversation/modules/chat_detail_user_context.h"
#include "conversation/modules/chat_group_meta_module.h"
#include "conversation/modules/chat_keyboard_read_index_module.h"
#include "conversation/modules/chat_message_actions_module.h"
#include "conversation/modules/chat_message_list_module.h"
#include "conversation/modules/chat_message_moderation_module.h"
#include "conversation/modules/chat_message_scroll_module.h"
#include "conversation/modules/chat_reply_module.h"
#include "conversation/modules/chat_room_context_module.h"
#include "conversation/modules/chat_scene_report_module.h"
#include "conversation/modules/chat_signalr_ready_module.h"
#include "conversation/room_timeline.h"
#include "conversation/session/chat_detail_bootstrap.h"
#include "conversation/session/chat_detail_session.h"
#include "conversation/session/conversation_ports.h"
#include "l10n/app_localizations.h"
#include "repositories/chat_local_repository.h"
#include "services/media_cache_service.h"
#include "signal/signalr_client.h"
#include "signal/signalr_provider.h"
#include "state/chat_store.h"
#include "utils/async/spawn_detached.h"
#include "utils/paged_controller.h"

ChatDetailComposition::ChatDetailComposition() = default;

// The session is absent when composing stopped before it was made, hence the test. After the
// dispose the modules go before the session, because their hooks hold a raw pointer to it. The
// keyboard and list modules also go before the scroll module, whose pointer they captured. What is
// not reset here, such as the room context and the hub gate, lives until the body has ended.
ChatDetailComposition::~ChatDetailComposition() {
    // The session's teardown reaches the modules through the slot: run it while they all exist.
    if (m_session) {
        m_session->dispose();
    }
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

// Runs from the session's dispose, through the slot. Store and provider are read from the
// references the session holds; without a store the active room is left as it is, while a null
// provider is passed on to the report. A missing user id is reported as 0.
void ChatDetailComposition::onSessionDispose() {
    ChatStore* store = m_session->providerRefs.chatStore.data();
    if (store) {
        store->clearActiveRoom(m_roomContext->roomId());
    }
    SignalRProvider* provider = m_session->providerRefs.signalRProvider.data();
    spawnDetached(m_sceneReport.get(),
                  m_sceneReport->reportChatListSceneOnLeave(provider, m_userContext->userId.value_or(0)),
                  QStringLiteral("[ChatDetailComposition]"));
}

namespace {

// Shared by the room port and the group settings' hook, so both resolve the room by the same rule.
// The store is looked up on each call, so one that appears later is used from then on.
ChatRoom currentRoomOf(const ChatRoomContextModule& room, const ConversationServicesPort& services) {
    ChatStore* store = services.chatStore();
    const AppLocalizations& l10n = services.localizations();
    return store ? room.computeCurrentRoom(*store, l10n) : room.computeCurrentRoom({}, {}, l10n);
}

// The room port the session is made with: the modules made before it, and the bridges to those made after.
class ComposedRoom final : public ConversationRoomPort {
public:
    // Borrowed pointers only: the composition owns the modules and bridges and must keep them for
    // as long as the port is used.
    struct Parts {
        ConversationServicesPort* services = nullptr;
        ChatDetailUserContext* user = nullptr;
        ChatRoomContextModule* room = nullptr;
        ChatGroupMetaModule* meta = nullptr;
        ChatSignalRReadyModule* ready = nullptr;
        ChatSceneReportModuleBridge* scenes = nullptr;
        ChatDetailBootstrapBridge* bootstrap = nullptr;
        std::function<void()> onSessionDispose;
    };

    explicit ComposedRoom(Parts parts)
        : m_parts(std::move(parts)) {}

    // Put together anew on each call from the user, the group settings and the current room, so a
    // mute or a change of role shows in the next call without any notification. Before the user is
    // read the id is absent, and a missing display name becomes an empty string.
    ConversationSender sender() const override {
        const ChatDetailUserContext& user = *m_parts.user;
        ConversationSender sender;
        sender.userId = user.userId;
        sender.displayName = user.displayName.value_or(QString());
        sender.avatar = user.avatar;
        sender.avatarMedia = user.avatarMedia;
        sender.groupNickname = m_parts.meta->myGroupNickname();
        sender.groupMuted = m_parts.meta->isGroupMuted();
        sender.groupManager = currentRoom().isMyGroupManager();
        sender.memberMuted = m_parts.meta->isSelfMemberMuted(user.userId);
        sender.privateChatAllowed = user.hasPrivateChatPermission();
        return sender;
    }
    // An empty optional means that no user id is known; unlike in onSessionDispose it is not
    // turned into 0.
    std::optional<qint64> selfUserId() const override { return m_parts.user->userId; }
    ChatRoom currentRoom() const override { return currentRoomOf(*m_parts.room, *m_parts.services); }
    std::optional<qint64> boundRoomId() const override { return m_parts.room->resolvedTargetId(); }
    std::optional<ChatType> boundChatType() const override { return m_parts.room->resolvedChatType(); }
    // Returns the gate's own task, so its result and any exception reach the caller unchanged.
    QCoro::Task<bool> ensureReady(QString label) override {
        return m_parts.ready->ensureReady(std::move(label));
    }
    QCoro::Task<> reportChatDetailScene(bool force) override {
        return m_parts.scenes->reportChatDetailScene(force);
    }
    void applyMutedFromRemote(bool mute) override { m_parts.meta->applyMutedFromRemote(mute); }
    void applyMemberMuteFromRemote(qint64 playerId, bool mute) override {
        m_parts.meta->applyMemberMuteFromRemote(playerId, mute);
    }
    // This call and the next one go through the bridge, which throws until composeStart has set
    // the bootstrap.
    void onStoredPlayerInfoChanged() override { m_parts.bootstrap->onStoredPlayerInfoChanged(); }
    QCoro::Task<> runAfterFirstFrame() override { return m_parts.bootstrap->runAfterFirstFrame(); }
    // Ends in the composition's slot, whose callback is set as the last act of composing.
    void onSessionDispose() override { m_parts.onSessionDispose(); }

private:
    Parts m_parts;
};

} // namespace

// Lives on the stack of compose() and is gone when that returns, so the callbacks below capture
// copies of single pointers and never the Build itself. A pointer is copied when the factory is
// called: a factory used before its field is filled would capture null for good.
struct ChatDetailComposer::Build {
    ChatDetailComposition* c = nullptr;
    ChatDetailComposerDeps d;
    ChatMessageListModuleBridge* listBridge = nullptr;
    ChatSceneReportModuleBridge* sceneBridge = nullptr;
    ChatDetailBootstrapBridge* bootstrapBridge = nullptr;
    ConversationRoomPort* roomPort = nullptr;
    ChatDetailSession* session = nullptr;
    ChatMessageScrollModule* scroll = nullptr;

    // Stricter than isMounted(): a screen that is still mounted but already disposed counts as
    // mounted and not as active.
    auto isActive() const {
        return [screen = d.screen] { return screen->isMounted() && !screen->isDisposed(); };
    }
    auto isMounted() const {
        return [screen = d.screen] { return screen->isMounted(); };
    }
    auto rebuild() const {
        return [screen = d.screen](const std::function<void()>& change) { screen->setStateIfActive(change); };
    }
    // The explicit return type matters: without it the lambda would deduce a value and try to copy
    // the localizations instead of referring to them.
    auto l10n() const {
        return [services = d.services]() -> const AppLocalizations& { return services->localizations(); };
    }
    // Looks the store up at each call and does not keep it, so callers must expect null.
    auto chatStore() const {
        return [services = d.services] { return services->chatStore(); };
    }
    auto provider() const {
        return [services = d.services] { return services->signalRProvider(); };
    }
    auto showTextSnack() const {
        return [screen = d.screen](const QString& text) { screen->showTextSnack(text); };
    }
    // Can be used once the user context exists, which is the first thing composeRoom makes.
    auto userId() const {
        return [user = c->m_userContext.get()] { return user->userId; };
    }
    // Goes through the room port, which is filled at the end of composeRoom, so only the later
    // steps can use it.
    auto currentRoom() const {
        return [room = roomPort] { return room->currentRoom(); };
    }
    // The provider the session holds.
    auto cachedProvider() const {
        // Differs from provider(), which asks the services port: this one reads the session's
        // reference and needs the session to be composed.
        return [s = session] { return s->providerRefs.signalRProvider.data(); };
    }
    // Goes through the list bridge, so the callback does not depend on the list module's own
    // address.
    auto removeMessageById() const {
        return [list = listBridge](const QString& id, bool syncLocal) {
            list->removeMessageById(id, syncLocal);
        };
    }
};

// The order of the five steps is binding, since each reads pointers that earlier ones left in
// Build. The composition is owned from the first line, so if a step throws, its destructor cleans
// up what has been made so far.
std::unique_ptr<ChatDetailComposition> ChatDetailComposer::compose(ChatDetailComposerDeps deps) {
    std::unique_ptr<ChatDetailComposition> owned(new ChatDetailComposition());
    Build b;
    b.c = owned.get();
    b.d = std::move(deps);
    composeRoom(b);
    composeSession(b);
    composeListModules(b);
    composeActionModules(b);
    composeStart(b);
    return owned;
}

void ChatDetailComposer::composeRoom(Build& b) {
    ChatDetailComposition* c = b.c;
    const ChatDetailComposerDeps& d = b.d;

    // 1. The user context, without rights until the user is read.
    c->m_userContext = std::make_unique<ChatDetailUserContext>();

    // 2. The hub gate.
    ChatSignalRReadyModule::Hooks readyHooks;
    readyHooks.provider = b.provider();
    readyHooks.isActive = b.isActive();
    readyHooks.showHint = [screen = d.screen] { screen->showReconnectingHint(); };
    c->m_ready = std::make_unique<ChatSignalRReadyModule>(readyHooks);

    // 3. The room.
    c->m_roomContext =
        std::make_unique<ChatRoomContextModule>(d.roomId, d.media->avatarResolvers().avatarUrl, d.chatType);

    // 4. The group's settings.
    ChatGroupMetaModule::Hooks metaHooks;
    // Resolves the room directly and not through b.currentRoom(), because the room port does not
    // exist yet and its pointer would be captured as null.
    metaHooks.currentRoom = [room = c->m_roomContext.get(), services = d.services] {
        return currentRoomOf(*room, *services);
    };
    metaHooks.currentUserId = b.userId();
    metaHooks.isMounted = b.isMounted();
    metaHooks.rebuild = b.rebuild();
    c->m_groupMeta = std::make_unique<ChatGroupMetaModule>(*c->m_roomContext, metaHooks);

    // 5. The slot, the bridges and the room port over them.
    c->m_listBridge = std::make_unique<ChatMessageListModuleBridge>();
    c->m_sceneBridge = std::make_unique<ChatSceneReportModuleBridge>();
    c->m_bootstrapBridge = std::make_unique<ChatDetailBootstrapBridge>();
    b.listBridge = c->m_listBridge.get();
    b.sceneBridge = c->m_sceneBridge.get();
    b.bootstrapBridge = c->m_bootstrapBridge.get();
    ComposedRoom::Parts parts;
    parts.services = d.services;
    parts.user = c->m_userContext.get();
    parts.room = c->m_roomContext.get();
    parts.meta = c->m_groupMeta.get();
    parts.ready = c->m_ready.get();
    parts.scenes = b.sceneBridge;
    parts.bootstrap = b.bootstrapBridge;
    // Captures the address of the slot, not its callback, so the callback set at the end of
    // composeStart is the one that runs. The slot is a member of the heap-allocated composition,
    // so the address stays valid when ownership moves to the caller.
    parts.onSessionDispose = [slot = &c->m_slot] { slot->call(); };
    c->m_roomPort = std::make_unique<ComposedRoom>(std::move(parts));
    b.roomPort = c->m_roomPort.get();
}

// Must follow composeRoom, which makes the list bridge and the room port handed over here, and
// must come before the other steps, whose hooks capture the session.
void ChatDetailComposer::composeSession(Build& b) {
    ChatDetailComposition* c = b.c;
    const ChatDetailComposerDeps& d = b.d;

    // 6. The session, made with the screen's ports, the list bridge and the room port.
    ConversationPorts ports;
    ports.screen = d.screen;
    ports.services = d.services;
    ports.dialogs = d.dialogs;
    ports.media = d.media;
    ports.list = b.listBridge;
    ports.room = b.roomPort;
    c->m_session = ChatDetailSession::create(d.roomId, d.chatType, d.scrollController, ports);
    b.session = c->m_session.get();
}

void ChatDetailComposer::composeListModules(Build& b) {
    ChatDetailComposition* c = b.c;
    const ChatDetailComposerDeps& d = b.d;
    ChatDetailSession* s = b.session;

    // 7. The scroll rules.
    ChatMessageScrollModule::Hooks scrollHooks;
    scrollHooks.isActive = b.isActive();
    // The hooks go through the session on every call and keep no pointer to the delegate or the
    // list, so they follow whatever the session holds at that moment.
    scrollHooks.hasPendingAcks = [s] { return s->signalRDelegate->hasPendingAcks(); };
    scrollHooks.flushPendingAcks = [s] { s->signalRDelegate->flushPendingAcks(); };
    scrollHooks.itemCount = [s] { return int(s->pagedMessages->items()->size()); };
    // Through the session, so a callback left over when the conversation closes never runs.
    scrollHooks.afterNextFrame = [s](std::function<void()> run) { s->afterNextFrame(std::move(run)); };
    c->m_scrollModule = std::make_unique<ChatMessageScrollModule>(d.scrollController, scrollHooks);
    // Captured by the keyboard and list hooks below. The module sits on the heap, so this pointer
    // holds until the destructor resets it, after both of its users.
    ChatMessageScrollModule* scroll = c->m_scrollModule.get();
    b.scroll = scroll;

    // 8. The keyboard's read-index trigger.
    ChatKeyboardReadIndexModule::Hooks keyboardHooks;
    keyboardHooks.isActive = b.isActive();
    keyboardHooks.keyboardInset = [screen = d.screen] { return screen->keyboardInset(); };
    keyboardHooks.isNearBottom = [scroll] { return scroll->isNearBottomForKeyboardReadIndex(); };
    // The keyboard module only detects the change; the report is scheduled by the session's
    // reporter.
    keyboardHooks.onSignificantChange = [s] { s->readIndexReporter->scheduleReportAfterKeyboardChange(); };
    c->m_keyboardReadIndex = std::make_unique<ChatKeyboardReadIndexModule>(keyboardHooks);

    // 9. The list module, behind the list bridge.
    ChatMessageListModule::Hooks listHooks;
    listHooks.store = b.chatStore();
    listHooks.l10n = b.l10n();
    listHooks.currentUserId = b.userId();
    listHooks.isActive = b.isActive();
    listHooks.resolveAvatarUrl = d.media->avatarResolvers().avatarUrl;
    listHooks.mediaCache = [s] { return s->providerRefs.mediaCacheService.data(); };
    // Closes a loop between two modules: the list module announces an upsert and the scroll module
    // applies its rules to it, without either knowing the other's type.
    listHooks.afterUpsert = [scroll](const ChatMessage& m) { scroll->onAfterMessageUpsert(m); };
    listHooks.scheduleReadIndex = [s] { s->readIndexReporter->scheduleReport(); };
    // Works on the session's own timeline, so what this module changes is what the session's list
    // shows.
    c->m_messageList = std::make_unique<ChatMessageListModule>(
        *c->m_roomContext, s->timeline, ChatLocalRepository::sharedInstance(), listHooks);
    // From here on the session, made earlier with the bridge, reaches the real list module.
    b.listBridge->setModule(c->m_messageList.get());

    // 10. The scene report, behind the scene bridge.
    ChatSceneReportModule::Hooks sceneHooks;
    sceneHooks.store = b.chatStore();
    sceneHooks.l10n = b.l10n();
    sceneHooks.provider = b.provider();
    // The gate is captured as a raw pointer; it is not among the modules reset in the destructor's
    // body, so it outlives the scene report.
    sceneHooks.ensureConnected = [ready = c->m_ready.get()](SignalRProvider* p, QString label) {
        return ready->ensureConnected(p, std::move(label));
    };
    sceneHooks.afterReport = [s] { s->readIndexReporter->scheduleReport(); };
    // A session without a provider counts as disconnected, so the scene report gets a state in
    // either case.
    sceneHooks.connectionState = [s] {
        SignalRProvider* provider = s->providerRefs.signalRProvider.data();
        return provider ? provider->connectionState() : SignalRConnectionState::disconnected;
    };
    c->m_sceneReport = std::make_unique<ChatSceneReportModule>(*c->m_roomContext, sceneHooks);
    // Completes the path from the room port's reportChatDetailScene to the module. Until this line
    // the bridge has nothing behind it.
    b.sceneBridge->setModule(c->m_sceneReport.get());
}

void ChatDetailComposer::composeActionModules(Build& b) {
    ChatDetailComposition* c = b.c;
    ConversationDialogsPort* dialogs = b.d.dialogs;
    ChatDetailSession* s = b.session;

    // 11. Recall and delete.
    ChatMessageActionsModule::Hooks actionHooks;
    actionHooks.currentRoom = b.currentRoom();
    actionHooks.l10n = b.l10n();
    actionHooks.isActive = b.isActive();
    actionHooks.showTextSnack = b.showTextSnack();
    actionHooks.confirmRecall = [dialogs] { return dialogs->confirmRecall(); };
    actionHooks.confirmDelete = [dialogs] { return dialogs->confirmDelete(); };
    // Recall and delete use the provider the session holds, where the scene report and the hub
    // gate ask the services port.
    actionHooks.provider = b.cachedProvider();
    actionHooks.removeMessageById = b.removeMessageById();
    actionHooks.rebuild = b.rebuild();
    // Controller and list are the session's own, so this module must be gone before the session
    // is; the destructor resets it first.
    c->m_actions =
        std::make_unique<ChatMessageActionsModule>(*c->m_roomContext, s->controller, *s->pagedMessages,
                                                   ChatLocalRepository::sharedInstance(), actionHooks);

    // 12. Reply.
    c->m_reply = std::make_unique<ChatReplyModule>(ChatReplyModule::Hooks{b.isActive(), b.rebuild()});

    // 13. Forwarding and member moderation.
    ChatMessageModerationModule::Hooks moderationHooks;
    moderationHooks.currentRoom = b.currentRoom();
    moderationHooks.l10n = b.l10n();
    moderationHooks.isActive = b.isActive();
    moderationHooks.showTextSnack = b.showTextSnack();
    // The name is taken by value and moved on, and the dialog's answer goes back to the module as
    // it is. Only the dialogs pointer is captured, since b ends with compose().
    moderationHooks.confirmKick = [dialogs](QString name) {
        return dialogs->confirmKickMember(std::move(name));
    };
    moderationHooks.confirmMute = [dialogs](QString name) {
        return dialogs->confirmMuteMember(std::move(name));
    };
    moderationHooks.confirmUnmute = [dialogs](QString name) {
        return dialogs->confirmUnmuteMember(std::move(name));
    };
    moderationHooks.provider = b.cachedProvider();
    moderationHooks.pickForwardTargets = [dialogs] { return dialogs->pickForwardTargets(); };
    // Takes the group settings and the user context by reference next to the room, so it works on
    // the same objects that the room port's sender() reads.
    c->m_moderation = std::make_unique<ChatMessageModerationModule>(*c->m_roomContext, *c->m_groupMeta,
                                                                    *c->m_userContext, moderationHooks);
}

void ChatDetailComposer::composeStart(Build& b) {
    ChatDetailComposition* c = b.c;
    ChatDetailSession* s = b.session;

    // 14. The ordered start, behind the bootstrap bridge.
    ChatDetailBootstrap::Deps start;
    // The start asks only whether the screen is mounted, not whether it is active as most modules
    // do.
    start.isMounted = b.isMounted();
    start.chatStore = b.chatStore();
    start.localizations = b.l10n();
    start.userContext = c->m_userContext.get();
    start.roomContext = c->m_roomContext.get();
    start.groupMeta = c->m_groupMeta.get();
    start.session = s;
    start.sceneReport = c->m_sceneReport.get();
    // May give null when the session holds no cache; the bootstrap then skips the cache's
    // initialization and goes on.
    start.mediaCacheService = [s] { return s->providerRefs.mediaCacheService.data(); };
    start.onUserContextChanged = [screen = b.d.screen] { screen->onUserContextChanged(); };
    c->m_bootstrap = std::make_unique<ChatDetailBootstrap>(start);
    // Must come before the session is started: the session reaches the bootstrap through this
    // bridge, which throws while it is empty.
    b.bootstrapBridge->setBootstrap(c->m_bootstrap.get());

    // 15. Start; 16. the slot is filled last.
    s->start();
    // The callback uses the session, the room context, the user context and the scene report,
    // which all exist by now. Capturing the raw composition is sound because the slot is its own
    // member and cannot outlive it.
    c->m_slot.callback = [c] { c->onSessionDispose(); };
}
