/*
 * Hosts one open conversation: it composes the conversation's object graph, shows a loading view
 * or the app bar with the body, and opens the settings, forward and profile pages. Changes of the
 * store or the selection, and those reported through the ports, end in rebuild(), which computes
 * the room again and hands it to the bar and the body; user actions come back as callbacks that
 * call into the graph's controllers. What the screen needs from the application comes through
 * Hooks. Overlay pages write their answer into shared state before they close, and the waiting
 * coroutine reads it afterwards. The graph must outlive the views that read it, so teardown runs
 * dispose(), then the views, then the graph.
 */
#include "screens/chat/detail/chat_detail_screen.h"

#include "conversation/chat_detail_controller.h"
#include "conversation/chat_send_message_controller.h"
#include "conversation/modules/chat_detail_user_context.h"
#include "conversation/modules/chat_group_meta_module.h"
#include "conversation/modules/chat_message_actions_module.h"
#include "conversation/modules/chat_message_list_module.h"
#include "conversation/modules/chat_message_moderation_module.h"
#include "conversation/modules/chat_message_multi_select_controller.h"
#include "conversation/modules/chat_reply_module.h"
#include "conversation/modules/chat_room_context_module.h"
#include "conversation/modules/chat_scene_report_module.h"
#include "conversation/modules/chat_scroll_controller.h"
#include "conversation/session/chat_detail_composer.h"
#include "conversation/session/chat_detail_session.h"
#include "conversation/session/conversation_ports.h"
#include "l10n/app_localizations.h"
#include "l10n/conversation_screen_texts.h"
#include "l10n/conversation_texts.h"
#include "models/avatar_media_model.h"
#include "models/profile_friend_context.h"
#include "models/upload_config.h"
#include "paths/app_routes.h"
#include "screens/chat/chat_detail_session_scope.h"
#include "screens/chat/chat_dialogs.h"
#include "screens/chat/detail/chat_detail_bars.h"
#include "screens/chat/detail/chat_detail_body.h"
#include "screens/chat/detail/chat_detail_pages.h"
#include "screens/chat/message_forward_screen.h"
#include "screens/chat/search/chat_search_messages_screen.h"
#include "screens/chat/settings/chat_room_settings_screen.h"
#include "screens/chat/widgets/chat_detail_message_list.h"
#include "screens/group/group_admin_list_screen.h"
#include "screens/group/group_invite_screen.h"
#include "screens/group/group_setting_screen.h"
#include "screens/profile/user_profile_screen.h"
#include "services/media_cache_service.h"
#include "state/app_context.h"
#include "state/chat_store.h"
#include "state/hub_status.h"
#include "ui_platform/router/router.h"
#include "utils/async/page_wait.h"
#include "utils/async/spawn_detached.h"
#include "utils/image_thumbnail_service.h"
#include "utils/json/json_parse.h"
#include "utils/paged_controller.h"
#include "utils/text_editing_controller.h"
#include "utils/upload_cancel_token.h"
#include "widgets/app_feedback.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace {

const QString kChatDetailScreenTag = QStringLiteral("[ChatDetailScreen]");

// Both arguments are taken by value, so the coroutine frame owns them after the hook that started
// it has returned; the hook itself only has a reference to the location.
QCoro::Task<> pushLocation(QPointer<Router> router, QString location) {
    if (!router) {
        co_return;
    }
    PageWait<QVariant> pushed = whilePageLives(router, router->push(location));
    co_await std::move(pushed);
}

} // namespace

// One object plays all four ports through which the composed graph reaches the screen. It refers
// to the screen weakly, and the calls that use the screen's members test that pointer first,
// answering null, false or nothing once the screen is gone.
class ChatDetailScreen::ConversationPortsAdapter final : public ConversationScreenPort,
                                                         public ConversationServicesPort,
                                                         public ConversationDialogsPort,
                                                         public ConversationMediaPort {
public:
    explicit ConversationPortsAdapter(ChatDetailScreen* screen)
        : m_self(screen) {}

    // --- the page
    bool isMounted() const override { return bool(m_self); }
    // A deleted screen counts as disposed too, so this answer alone covers both cases. Between
    // dispose() and destruction isMounted() is still true while this is already true.
    bool isDisposed() const override { return !m_self || m_self->m_disposed; }
    void setStateIfActive(const std::function<void()>& change) override {
        // On an inactive screen the change itself is dropped, not just the redraw, and it is not
        // made up for later.
        if (m_self && m_self->isActive()) {
            change();
            m_self->rebuild();
        }
    }
    bool isRouteVisible() const override { return m_self && m_self->isCurrentDetailRouteVisible(); }
    void showTextSnack(const QString& text) override {
        if (m_self) {
            ChatDialogs::showTextSnack(m_self, text);
        }
    }
    void goToChatList() override {
        if (m_self && m_self->m_hooks.go) {
            m_self->m_hooks.go(QStringLiteral("/chat"));
        }
    }
    void showReconnectingHint() override {
        if (m_self) {
            ChatDialogs::showSignalRReconnectingHint(m_self);
        }
    }
    // A desktop has no on-screen keyboard.
    double keyboardInset() const override { return 0.0; }
    void onUserContextChanged() override {
        if (m_self && m_self->isActive()) {
            m_self->rebuild();
        }
    }

    // --- the services
    ChatStore* chatStore() const override {
        // The hook is asked on every call instead of keeping its result, so a store that has gone
        // away in the meantime is seen as null.
        return m_self && m_self->m_hooks.chatStore ? m_self->m_hooks.chatStore() : nullptr;
    }
    SignalRProvider* signalRProvider() const override {
        return m_self && m_self->m_hooks.signalR ? m_self->m_hooks.signalR() : nullptr;
    }
    MediaCacheService* mediaCacheService() const override {
        return m_self && m_self->m_hooks.mediaCache ? m_self->m_hooks.mediaCache() : nullptr;
    }
    const AppLocalizations& localizations() const override { return AppLocalizations::current(); }

    // --- the dialogs
    QCoro::Task<std::optional<bool>> confirmDelete() override {
        return ChatDialogs::showDeleteConfirm(m_self);
    }
    QCoro::Task<std::optional<bool>> confirmRecall() override {
        return ChatDialogs::showRecallConfirm(m_self);
    }
    QCoro::Task<std::optional<bool>> confirmMuteMember(QString name) override {
        return ChatDialogs::showMuteMemberConfirm(m_self, name);
    }
    QCoro::Task<std::optional<bool>> confirmUnmuteMember(QString name) override {
        return ChatDialogs::showUnmuteMemberConfirm(m_self, name);
    }
    QCoro::Task<std::optional<bool>> confirmKickMember(QString name) override {
        return ChatDialogs::showKickMemberConfirm(m_self, name);
    }
    QCoro::Task<std::optional<MessageForwardSelection>> pickForwardTargets() override {
        // The pointer is copied into the coroutine frame, so nothing after the wait has to read
        // the adapter.
        QPointer<ChatDetailScreen> self = m_self;
        if (!self) {
            co_return std::nullopt;
        }
        PageWait<std::optional<MessageForwardSelection>> picking =
            whilePageLives(self, self->pickForwardTargets());
        const std::optional<MessageForwardSelection> picked = co_await std::move(picking);
        co_return picked;
    }

    // --- local media
    QString normalizeLocalPath(const QString& path) const override { return normalizeWindowsLocalPath(path); }
    QCoro::Task<std::optional<QString>> createTempLocalImageThumbnail(QString sourcePath,
                                                                      QString cacheKey) override {
        return ImageThumbnailService::createTempLocalThumbnail(std::move(sourcePath), std::move(cacheKey));
    }
    std::shared_ptr<UploadCancelToken> currentUploadCancelToken() const override {
        return m_self ? m_self->m_uploadCancelToken : std::shared_ptr<UploadCancelToken>();
    }
    void setCurrentUploadCancelToken(std::shared_ptr<UploadCancelToken> token) override {
        if (m_self) {
            m_self->m_uploadCancelToken = std::move(token);
        }
    }
    // The controller passed in is not used: the screen's own retryAsMedia() takes the send
    // controller from the session again and gives up when there is none or the screen is disposed.
    QCoro::Task<> retryAsMedia(ChatSendMessageController&, PickedFile file, MessageType type,
                               QString messageId, QString clientMessageId, QString text) override {
        QPointer<ChatDetailScreen> self = m_self;
        if (!self) {
            co_return;
        }
        PageWait<> retrying =
            whilePageLives(self, self->retryAsMedia(std::move(file), type, std::move(messageId),
                                                    std::move(clientMessageId), std::move(text)));
        co_await std::move(retrying);
    }
    ConversationAvatarResolvers avatarResolvers() const override {
        return {&ChatDetailScreen::resolveAvatarUrl,
                &ChatDetailScreen::resolveIncomingSenderAvatarFromEnvelope};
    }
    QString ackTimeoutText() const override {
        return ConversationTexts::ackTimedOut(AppLocalizations::current());
    }

private:
    QPointer<ChatDetailScreen> m_self;
};

namespace {

// The pages the group's settings open over themselves. Free functions: a coroutine keeps its arguments, while
// a hook's captures would go with the settings page.
QCoro::Task<std::optional<std::vector<InvitePlayer>>> inviteOverSettings(QWidget* over,
                                                                         GroupInviteScreen::Args args,
                                                                         QPointer<ChatStore> store,
                                                                         HubRef hub) {
    auto* page = new GroupInviteScreen(std::move(args), store.data(), hub.get());
    // The answer is shared between this frame and the signal handler because either can end first:
    // the frame when the wait is dropped, the handler when the page is deleted.
    auto invited = std::make_shared<std::optional<std::vector<InvitePlayer>>>();
    PageWait<bool> opening =
        whilePageLives(over, ChatDetailPages::open(over, page, [page, invited](std::function<void()> close) {
            QObject::connect(page, &GroupInviteScreen::invitedFriends, page,
                             [invited, close](const std::vector<InvitePlayer>& players) {
                                 *invited = players;
                                 // The players must be stored before this call, as closing
                                 // finishes the overlay and lets the waiting coroutine go on to
                                 // read them.
                                 close();
                             });
        }));
    const bool done = co_await std::move(opening);
    // Leaving by the back arrow, Escape or closeAll() gives false, which answers nothing rather
    // than an empty list.
    co_return done ? *invited : std::nullopt;
}

QCoro::Task<> profileOverSettings(QWidget* over, qint64 memberId, ProfileFriendContext profile,
                                  std::shared_ptr<AppContext> appContext) {
    UserProfileScreen::Hooks hooks = UserProfileScreen::defaultHooks();
    // The hooks have to be complete before the screen is built, while the close function only
    // exists once open() calls wire. The shared holder bridges that gap: it is captured empty here
    // and filled later, and calling it while still empty does nothing. The holder for the page
    // below works the same way.
    auto closeProfile = std::make_shared<std::function<void()>>();
    auto page = std::make_shared<QPointer<QWidget>>();
    hooks.close = [closeProfile] {
        if (*closeProfile) {
            (*closeProfile)();
        }
    };
    // The pages over the window would cover the place the router shows next.
    const auto leavingPages = [page](std::function<void(const QString&)> navigate) {
        return [page, navigate](const QString& location) {
            // The profile lies over the settings page in the same window, so closing by window
            // removes both, not only the profile.
            ChatDetailPages::closeAll(*page);
            if (navigate) {
                navigate(location);
            }
        };
    };
    hooks.push = leavingPages(hooks.push);
    hooks.go = leavingPages(hooks.go);
    // The location is built only for its query string, which gives the screen the same parameters
    // a routed profile would get; nothing navigates to it.
    const QString location = profile.buildLocation(memberId, true);
    // The screen receives a raw pointer to the context, and the shared pointer held by this
    // coroutine's frame keeps the struct alive while the page is open.
    auto* screen = new UserProfileScreen(appContext.get(), QString::number(memberId), profile,
                                         QUrl(location).query(), std::move(hooks));
    *page = screen;
    PageWait<bool> opening = whilePageLives(over, ChatDetailPages::open(
        over, screen, [closeProfile](std::function<void()> close) { *closeProfile = close; }));
    co_await std::move(opening);
}

QCoro::Task<> adminsOverSettings(QWidget* over, qint64 groupId, QPointer<ChatStore> store) {
    GroupAdminListScreen::Hooks hooks = GroupAdminListScreen::defaultHooks(store.data());
    auto closePage = std::make_shared<std::function<void()>>();
    // The widget argument is ignored, since closing goes through the overlay and not through the
    // page itself. The holder is empty until open() has called wire.
    hooks.close = [closePage](QWidget*) {
        if (*closePage) {
            (*closePage)();
        }
    };
    auto* page = new GroupAdminListScreen(groupId, std::move(hooks));
    PageWait<bool> opening =
        whilePageLives(
            over, ChatDetailPages::open(over, page, [closePage](std::function<void()> close) { *closePage = close; }));
    co_await std::move(opening);
}

QCoro::Task<std::optional<nlohmann::ordered_json>>
openGroupSettingsPage(QWidget* context, ChatRoom room, QPointer<ChatStore> store,
                      HubRef hub, std::shared_ptr<AppContext> appContext) {
    GroupSettingScreen::Hooks hooks = GroupSettingScreen::defaultHooks();
    QPointer<MediaCacheService> cache(appContext ? appContext->mediaCache : nullptr);
    hooks.mediaCache = [cache] { return cache.data(); };
    hooks.openAdmins = [store](QWidget* over, qint64 groupId) {
        return adminsOverSettings(over, groupId, store);
    };
    hooks.invite = [store, hub](QWidget* over, GroupInviteScreen::Args args) {
        return inviteOverSettings(over, std::move(args), store, hub);
    };
    hooks.openProfile = [appContext](QWidget* over, qint64 memberId, ProfileFriendContext profile) {
        return profileOverSettings(over, memberId, std::move(profile), appContext);
    };
    // The default is copied before it is replaced; the wrapper below would otherwise have no way
    // to reach it.
    const auto go = hooks.go;
    // The overlays are closed before navigating, and the context is held weakly because the hook
    // belongs to the page and may be called when the conversation is already gone; closeAll() then
    // gets null and returns.
    hooks.go = [context = QPointer<QWidget>(context), go](const QString& location) {
        ChatDetailPages::closeAll(context);
        if (go) {
            go(location);
        }
    };
    auto* page =
        new GroupSettingScreen(GroupRoom::open(std::move(room), store.data(), hub.get()), std::move(hooks));
    auto answer = std::make_shared<std::optional<nlohmann::ordered_json>>();
    QPointer<GroupSettingScreen> pageGuard(page);
    PageWait<bool> opening = whilePageLives(context, ChatDetailPages::open(
        context, page,
        [page, answer](std::function<void()> close) {
            QObject::connect(page, &GroupSettingScreen::finished, page,
                             [answer, close](const std::optional<nlohmann::ordered_json>& result) {
                                 *answer = result;
                                 close();
                             });
        },
        [pageGuard] {
            // With this function set, the overlay does not finish on a back press by itself. The
            // page handles the press, and the finished signal stores the result and closes the
            // overlay.
            if (pageGuard) {
                pageGuard->handleBack();
            }
        }));
    co_await std::move(opening);
    // The bool of open() is not needed here: the answer stays empty unless the page emitted
    // finished, and a finished without a result is empty as well.
    co_return *answer;
}

// The chat's message search over the settings page: leaving it, or tapping a result, closes only the search.
QCoro::Task<> searchOverDirectSettings(QWidget* over, ChatRoom room) {
    ChatSearchMessagesScreen::Hooks hooks = ChatSearchMessagesScreen::defaultHooks();
    auto closeSearch = std::make_shared<std::function<void()>>();
    // Only pop is replaced, so the search's other hooks keep their defaults. The holder is filled
    // by open() below, as for the other pages over settings.
    hooks.pop = [closeSearch] {
        if (*closeSearch) {
            (*closeSearch)();
        }
    };
    auto* search = new ChatSearchMessagesScreen(std::move(room), std::move(hooks));
    PageWait<bool> opening = whilePageLives(over, ChatDetailPages::open(
        over, search, [closeSearch](std::function<void()> close) { *closeSearch = std::move(close); }));
    co_await std::move(opening);
}

QCoro::Task<> openDirectSettingsPage(QWidget* context, ChatRoom room, QPointer<ChatStore> store,
                                     QPointer<MediaCacheService> mediaCache) {
    ChatRoomSettingsScreen::Hooks hooks = ChatRoomSettingsScreen::defaultHooks();
    hooks.openSearch = &searchOverDirectSettings;
    const auto go = hooks.go;
    // The pages over the window would cover the next place; the conversation navigates as it does itself.
    hooks.go = [context = QPointer<QWidget>(context), go](const QString& location) {
        ChatDetailPages::closeAll(context);
        // The cast gives null both for a deleted context and for a widget that is no conversation;
        // in those cases the page's default navigation is used. Otherwise goTo() uses the
        // conversation's own hook, which may differ from the default.
        if (auto* conversation = qobject_cast<ChatDetailScreen*>(context.data())) {
            conversation->goTo(location);
        } else if (go) {
            go(location);
        }
    };
    auto* page =
        new ChatRoomSettingsScreen(std::move(room), store.data(), mediaCache.data(), std::move(hooks));
    // No wire function is given: this page has no result to hand back, so the caller just waits
    // for it to be left and then refreshes what it shows.
    PageWait<bool> opening = whilePageLives(context, ChatDetailPages::open(context, page, {}));
    co_await std::move(opening);
}

} // namespace

ChatDetailScreen::Hooks ChatDetailScreen::Hooks::real(ChatStore* store, MediaCacheService* mediaCache,
                                                      SignalRProvider* signalR) {
    Hooks hooks;
    // The hooks are stored by the screen and copied into pages, so they may be called after the
    // store or the cache is gone. The guards make such a call return null instead of a dangling
    // pointer.
    QPointer<ChatStore> storeGuard(store);
    hooks.chatStore = [storeGuard] { return storeGuard.data(); };
    QPointer<MediaCacheService> cacheGuard(mediaCache);
    hooks.mediaCache = [cacheGuard] { return cacheGuard.data(); };
    const HubRef hubGuard(signalR);
    hooks.signalR = [hubGuard] { return hubGuard.get(); };
    hooks.push = [](const QString& location) {
        // The router is looked up at each call, so the hook can be made before a router exists;
        // without one the call does nothing.
        if (Router* router = AppRoutes::router()) {
            spawnDetached(router, pushLocation(router, location), kChatDetailScreenTag);
        }
    };
    hooks.go = [](const QString& location) {
        if (Router* router = AppRoutes::router()) {
            router->go(location);
        }
    };
    hooks.canPop = [] {
        Router* router = AppRoutes::router();
        return router && router->canPop();
    };
    hooks.pop = [] {
        if (Router* router = AppRoutes::router()) {
            router->pop();
        }
    };
    hooks.currentLocation = [] {
        Router* router = AppRoutes::router();
        return router ? router->currentLocation() : QString();
    };
    // One struct is shared by the group settings opened through these hooks. A coroutine that
    // holds the shared pointer keeps it alive even if the hooks are destroyed while a page is
    // open.
    auto appContext = std::make_shared<AppContext>(AppContext{signalR, store, mediaCache});
    hooks.openGroupSettings = [storeGuard, hubGuard, appContext](QWidget* context, ChatRoom room) {
        return openGroupSettingsPage(context, std::move(room), storeGuard, hubGuard, appContext);
    };
    hooks.openDirectSettings = [storeGuard, cacheGuard](QWidget* context, ChatRoom room) {
        return openDirectSettingsPage(context, std::move(room), storeGuard, cacheGuard);
    };
    hooks.pickForwardTargets =
        [storeGuard](
            QWidget* context, std::optional<qint64> excludeFriendId,
            std::optional<qint64> excludeGroupId) -> QCoro::Task<std::optional<MessageForwardSelection>> {
        // This lambda is itself a coroutine, and its capture lives in the hook object, not in the
        // coroutine frame. The store is therefore read here, before the first wait, and must not
        // be read after it.
        auto* page = new MessageForwardScreen(storeGuard.data(), excludeFriendId, excludeGroupId);
        auto picked = std::make_shared<std::optional<MessageForwardSelection>>();
        PageWait<bool> opening =
            whilePageLives(
                context, ChatDetailPages::open(context, page, [page, picked](std::function<void()> close) {
                QObject::connect(page, &MessageForwardScreen::confirmed, page,
                                 [picked, close](const MessageForwardSelection& selection) {
                                     *picked = selection;
                                     close();
                                 });
            }));
        const bool confirmed = co_await std::move(opening);
        // The selection counts only when the page closed itself after confirming; left in another
        // way, the caller gets nothing and forwards nothing.
        co_return confirmed ? *picked : std::nullopt;
    };
    hooks.feedback = [](QWidget* context, const QString& text) { showAppFeedback(context, text); };
    return hooks;
}

ChatDetailScreen::ChatDetailScreen(const QString& roomId, std::optional<ChatType> chatType, Hooks hooks,
                                   QWidget* parent)
    : QWidget(parent)
    , m_roomId(roomId.trimmed())
    , m_chatType(chatType)
    , m_hooks(std::move(hooks))
    , m_scrollController(std::make_unique<ChatScrollController>())
    , m_multiSelect(std::make_unique<ChatMessageMultiSelectController>())
    , m_inputController(std::make_shared<TextEditingController>())
    , m_pendingLinkCard(std::make_shared<ObservableValue<std::optional<LinkCardPayload>>>())
    , m_stack(new QStackedLayout(this)) {
    setObjectName(QStringLiteral("ChatDetailScreen"));
    setProperty("roomId", m_roomId);
    setProperty("chatType", !m_chatType                      ? QStringLiteral("none")
                            : *m_chatType == ChatType::group ? QStringLiteral("group")
                                                             : QStringLiteral("direct"));
    setFocusPolicy(Qt::StrongFocus);

    // The ports must exist before compose(), because the deps carry raw pointers to them and to
    // the scroll controller. For the same reason both have to outlive m_comp, which the destructor
    // resets before the members go.
    m_ports = std::make_unique<ConversationPortsAdapter>(this);
    ChatDetailComposerDeps deps;
    deps.roomId = m_roomId;
    deps.chatType = m_chatType;
    deps.scrollController = m_scrollController.get();
    deps.screen = m_ports.get();
    deps.services = m_ports.get();
    deps.dialogs = m_ports.get();
    deps.media = m_ports.get();
    m_comp = ChatDetailComposer::compose(std::move(deps));

    connect(m_multiSelect.get(), &ChatMessageMultiSelectController::changed, this, [this] { rebuild(); });
    // The store is asked for once, so the listener follows the store present at construction. The
    // connection is kept in m_storeListener for dispose() to cut.
    if (ChatStore* store = m_hooks.chatStore ? m_hooks.chatStore() : nullptr) {
        m_storeListener = connect(store, &ChatStore::changed, this, [this] {
            if (isActive()) {
                rebuild();
            }
        });
    }
    m_loading = new ChatDetailLoadingScaffold(this);
    m_stack->addWidget(m_loading);
    // This comes last because it reads m_comp, m_multiSelect and m_loading. If the lists are still
    // on their way it shows the loading view, otherwise it builds the content at once.
    rebuild();
}

ChatDetailScreen::~ChatDetailScreen() {
    // Listeners and session are stopped while the views and the graph still exist. A call made
    // earlier by someone else is fine, as dispose() runs only once.
    dispose();
    // The views go before the graph they read.
    delete m_scope;
    m_scope = nullptr;
    // The ports are members and still alive here, so the graph can reach them while it is taken
    // down; m_self in them is still set, but isDisposed() already answers true.
    m_comp.reset();
}

void ChatDetailScreen::dispose() {
    if (m_disposed) {
        return;
    }
    disconnect(m_storeListener);
    // Set before the steps below on purpose: leaving selection mode can emit changed, which is
    // still connected to rebuild(), and rebuild() returns at once when this flag is set.
    m_disposed = true;
    m_multiSelect->exit();
    m_multiSelect->disconnect(this);
    m_comp->session().dispose();
    // The body's inputs share this controller, so it can live on after this; cutting its
    // connections keeps later text changes from reaching its listeners.
    m_inputController->disconnect();
    m_pendingLinkCard->dispose();
}

void ChatDetailScreen::goTo(const QString& location) {
    if (m_hooks.go) {
        m_hooks.go(location);
    }
}

bool ChatDetailScreen::showsLoading() const {
    return m_stack->currentWidget() == m_loading;
}

bool ChatDetailScreen::isWide() const {
    // The window is measured, not this widget, so a conversation shown in a narrow pane of a large
    // window still counts as wide. A width of exactly wideMinWidth is wide.
    const QWidget* frame = window();
    return (frame ? frame->width() : width()) >= wideMinWidth;
}

bool ChatDetailScreen::showsBack() const {
    // Over another window's content the arrow is shown at whatever width. Otherwise a wide window
    // hides it, and resizeEvent() rebuilds when this answer flips.
    return m_hooks.overWindow || !isWide();
}

ChatRoom ChatDetailScreen::currentRoom() const {
    ChatStore* store = m_hooks.chatStore ? m_hooks.chatStore() : nullptr;
    if (store) {
        return m_comp->roomContext().computeCurrentRoom(*store, AppLocalizations::current());
    }
    // Without a store the room is worked out from empty lists, so callers get a room in either
    // case and need no null check.
    return m_comp->roomContext().computeCurrentRoom(QList<ChatRoom>{}, {}, AppLocalizations::current());
}

void ChatDetailScreen::rebuild() {
    if (m_disposed) {
        return;
    }
    ChatStore* store = m_hooks.chatStore ? m_hooks.chatStore() : nullptr;
    // The loading view needs all four conditions at once. With a single friend already in the
    // store the content appears even though rooms are still being fetched, and a first refresh
    // that ends without loading the rooms also leads to the content, because no refresh is running
    // any more.
    const bool loading = store && !store->hasLoadedChatRooms() && store->isRefreshingChatRooms() &&
                         store->friends()->empty() && store->friendsPagedController().isLoading();
    if (loading) {
        m_stack->setCurrentWidget(m_loading);
        return;
    }
    // The content is built on the first pass that is not loading and then kept. Later passes only
    // push new inputs into it, so a return to the loading view does not throw the message list or
    // the composer away.
    if (!m_scope) {
        buildContent();
    }
    m_stack->setCurrentWidget(m_scope);

    const ChatRoom room = currentRoom();
    ChatDetailAppBar::Inputs bar;
    bar.room = room;
    bar.showBack = showsBack();
    bar.resolveAvatarUrl = &ChatDetailScreen::resolveAvatarUrl;
    bar.onBack = [this] { goBack(); };
    // The room is captured by value, so the button opens settings for the room of the latest
    // rebuild; the bar gets a new callback each time.
    bar.onMore = [this, room] { spawnDetached(this, openRoomSettings(room), kChatDetailScreenTag); };
    if (room.type == ChatType::direct) {
        bar.onAvatarTap = [this, room] {
            bool ok = false;
            // The room id is text and must be a positive whole number to lead to a profile: " 42 "
            // opens user 42, while "abc", "0" and "-3" open nothing.
            const qint64 id = room.id.trimmed().toLongLong(&ok);
            if (ok && id > 0) {
                openUserProfile(id);
            }
        };
    }
    bar.selectionMode = m_multiSelect->isSelectionMode();
    bar.selectedCount = m_multiSelect->count();
    ChatMessageMultiSelectController* select = m_multiSelect.get();
    bar.onExitSelection = [select] { select->exit(); };
    m_appBar->setInputs(std::move(bar));

    // The body's present inputs are copied and only the room is changed. Callbacks, controllers
    // and the view context thus stay those set in buildContent(), and an input that has to change
    // later must be assigned here as well.
    ChatDetailBody::Inputs inputs = m_body->inputs();
    inputs.room = room;
    m_body->setInputs(std::move(inputs));
}

void ChatDetailScreen::buildContent() {
    auto* content = new QWidget;
    ChatDetailSessionScope::Refs refs;
    // The references point into m_comp, so the scope must not outlive it or be kept when the graph
    // is composed anew.
    refs.session = &m_comp->session();
    refs.roomContext = &m_comp->roomContext();
    refs.groupMeta = &m_comp->groupMeta();
    refs.userContext = &m_comp->userContext();
    refs.actions = &m_comp->actions();
    refs.reply = &m_comp->reply();
    refs.moderation = &m_comp->moderation();
    // The content goes into the scope before its children are made, because ChatDetailBody looks
    // up its session through its parent and needs that parent to be inside the scope when it is
    // constructed.
    m_scope = new ChatDetailSessionScope(refs, content, this);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_appBar = new ChatDetailAppBar({}, content);
    column->addWidget(m_appBar);

    const ChatRoom room = currentRoom();
    ChatDetailBody::Inputs inputs;
    inputs.room = room;
    inputs.inputController = m_inputController;
    inputs.scrollController = m_scrollController.get();
    // These callbacks capture the screen without a guard. That holds because the body lives under
    // m_scope, which the destructor deletes while the screen's members still exist.
    inputs.onSend = [this] { sendMessage(); };
    inputs.onSendMedia = [this](const PickedFile& file, MessageType type) { sendMediaMessage(file, type); };
    inputs.onResend = [this](const QString& id, bool isAutoRetry) { resendMessage(id, isAutoRetry); };
    inputs.onCancelUpload = [this](const QString& id) { cancelUpload(id); };
    inputs.multiSelect = m_multiSelect.get();
    inputs.onOpenUserProfile = [this](qint64 id) { openUserProfile(id); };
    inputs.pendingLinkCard = m_pendingLinkCard;
    inputs.onSelectFeedback = [this](const QString& code) { onSelectFeedback(code); };
    // Store, cache and hub are resolved once here, and the inputs copied in rebuild() carry the
    // same pointers on.
    inputs.view = MessageViewContext{m_hooks.chatStore ? m_hooks.chatStore() : nullptr,
                                     m_hooks.mediaCache ? m_hooks.mediaCache() : nullptr,
                                     m_hooks.signalR ? m_hooks.signalR() : nullptr};
    m_body = new ChatDetailBody(std::move(inputs), ChatDetailBody::Services::real(m_hooks.signalR), content);
    // The stretch gives the body the height the app bar leaves over.
    column->addWidget(m_body, 1);
    m_stack->addWidget(m_scope);
}

// A screen without a parent has no navigator that could hide it, so it counts as visible even
// while isVisible() is false. A disposed screen is not visible in either case.
bool ChatDetailScreen::isCurrentDetailRouteVisible() const {
    if (m_disposed) {
        return false;
    }
    // A page shown is the route on top: covered pages are hidden by their navigator.
    return isVisible() || !parentWidget();
}

// One press does one thing: it ends selection mode if that is on, else pops the route, else goes
// to the chat list. The last case arises when the conversation is the first route, with nothing
// below it to return to.
void ChatDetailScreen::goBack() {
    if (m_multiSelect->isSelectionMode()) {
        m_multiSelect->exit();
        return;
    }
    if (m_hooks.canPop && m_hooks.canPop()) {
        if (m_hooks.pop) {
            m_hooks.pop();
        }
    } else if (m_hooks.go) {
        m_hooks.go(QStringLiteral("/chat"));
    }
}

// Answers true when the press was used up by leaving selection mode, and false when it was passed
// on as real navigation. The key and mouse handlers below ignore the answer, as they treat the
// event as handled either way.
bool ChatDetailScreen::handleBack() {
    if (m_multiSelect->isSelectionMode()) {
        // The pop guard: a refused pop leaves selection mode.
        m_multiSelect->exit();
        return true;
    }
    goBack();
    return false;
}

void ChatDetailScreen::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape || event->key() == Qt::Key_Back) {
        handleBack();
        return;
    }
    QWidget::keyPressEvent(event);
}

void ChatDetailScreen::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::BackButton) {
        handleBack();
        return;
    }
    QWidget::mousePressEvent(event);
}

void ChatDetailScreen::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Resizing sends many events, so the rebuild is limited to the moment the back arrow has to
    // appear or vanish. Before the content is built there is no bar to compare with, and a
    // disposed screen is left alone.
    if (m_appBar && !m_disposed && m_appBar->inputs().showBack != showsBack()) {
        rebuild();
    }
}

void ChatDetailScreen::sendMessage() {
    spawnDetached(this, sendTextMessage(), kChatDetailScreenTag);
}

// Sends what the input holds at the moment of the call: the text is trimmed and copied into the
// arguments before the wait, so typing during the send does not alter the message.
QCoro::Task<> ChatDetailScreen::sendTextMessage() {
    ChatSendMessageController* sender = m_comp->session().sendController.get();
    if (!sender || m_disposed) {
        co_return;
    }
    std::optional<LinkCardStatus> linkStatus;
    if (const std::optional<LinkCardPayload>& card = m_pendingLinkCard->value()) {
        // The status of a pending link card goes along with the text; with no card the sender gets
        // nothing, which differs from a card that has a status.
        linkStatus = card->status;
    }
    ChatReplyModule* reply = &m_comp->reply();
    std::shared_ptr<TextEditingController> input = m_inputController;
    // The sender decides when the input is emptied by calling this; it is not cleared here. The
    // text and the quoted reply go together. The callback shares ownership of the input
    // controller, but the reply module is a plain pointer into the graph.
    auto onCleared = [reply, input] { reply->clearInputAndCancelReply([input] { input->clear(); }); };
    PageWait<> sending =
        whilePageLives(
            this, sender->sendTextMessage(onCleared, linkStatus, m_inputController->text().trimmed(),
                                [reply] { return reply->replyPrefixBuilder(); }));
    co_await std::move(sending);
}

void ChatDetailScreen::sendMediaMessage(const PickedFile& file, MessageType type) {
    ChatSendMessageController* sender = m_comp->session().sendController.get();
    if (!sender || m_disposed) {
        return;
    }
    // The path normaliser is passed along so the sender can apply it to the picked file.
    // retryAsMedia() takes the same route and adds the ids and text of the message being sent
    // again.
    spawnDetached(this,
                  sender->sendMediaMessageInternal(file, type, &ChatDetailScreen::normalizeWindowsLocalPath),
                  kChatDetailScreenTag);
}

void ChatDetailScreen::resendMessage(const QString& messageId, bool isAutoRetry) {
    ChatSendMessageController* sender = m_comp->session().sendController.get();
    if (!sender || m_disposed) {
        return;
    }
    QPointer<ChatDetailScreen> self(this);
    // Given to the sender for messages it has to send again as media. The captured pointer belongs
    // to the lambda object and not to the coroutine frame, so it is used before the wait and not
    // after it.
    auto retry = [self](PickedFile file, MessageType type, QString messageId, QString clientMessageId,
                        QString text) -> QCoro::Task<> {
        if (!self) {
            co_return;
        }
        PageWait<> retrying =
            whilePageLives(self, self->retryAsMedia(std::move(file), type, std::move(messageId),
                                                    std::move(clientMessageId), std::move(text)));
        co_await std::move(retrying);
    };
    spawnDetached(this, sender->resendMessage(messageId, isAutoRetry, retry), kChatDetailScreenTag);
}

QCoro::Task<> ChatDetailScreen::retryAsMedia(PickedFile file, MessageType type, QString resendMessageId,
                                             QString resendClientMessageId, QString resendMessageText) {
    ChatSendMessageController* sender = m_comp->session().sendController.get();
    if (!sender || m_disposed) {
        co_return;
    }
    // The order of the ids changes here: this method takes the message id first, while the sender
    // wants the client message id first. Both are strings, so a swap would compile without
    // complaint and attach the retry to the wrong message.
    PageWait<> sending = whilePageLives(this, sender->sendMediaMessageInternal(
        std::move(file), type, &ChatDetailScreen::normalizeWindowsLocalPath, std::move(resendClientMessageId),
        std::move(resendMessageId), std::move(resendMessageText)));
    co_await std::move(sending);
}

void ChatDetailScreen::cancelUpload(const QString& messageId) {
    if (m_disposed) {
        return;
    }
    // The upload is cancelled first and its row removed second, so the row does not vanish while
    // its upload is still going.
    m_comp->session().controller->cancelUpload(messageId);
    m_comp->messageList().removeMessageById(messageId);
}

void ChatDetailScreen::openUserProfile(qint64 userId) {
    if (userId <= 0 || m_disposed) {
        return;
    }
    const ChatRoomContextModule& context = m_comp->roomContext();
    // The general context is the fallback when the chat type is not resolved. In a group the
    // profile also receives the group's id, so it can tell in which group the user was tapped; a
    // direct chat passes no id.
    ProfileFriendContext profile = ProfileFriendContext::general();
    if (context.resolvedChatType() == ChatType::group) {
        profile = {ProfileFriendScene::groupMember, context.resolvedTargetId(), std::nullopt};
    } else if (context.resolvedChatType() == ChatType::direct) {
        profile = ProfileFriendContext::directChat();
    }
    const QString location = m_hooks.currentLocation ? m_hooks.currentLocation() : QString();
    // Only the path is compared, so a query does not matter: "/chat/42?x=1" counts as inside the
    // chat, "/friends" does not. An empty location, as when the hook is not set, does not either.
    const bool inChat = QUrl(location).path().startsWith(QStringLiteral("/chat"));
    if (m_hooks.push) {
        m_hooks.push(profile.buildLocation(userId, inChat));
    }
}

QCoro::Task<> ChatDetailScreen::onDetailRouteResumed() {
    if (m_disposed) {
        co_return;
    }
    PageWait<> reporting = whilePageLives(this, m_comp->sceneReport().reportChatDetailScene(true));
    co_await std::move(reporting);
}

// Opens the settings that fit the room and brings the conversation up to date afterwards. A group
// page returns a result map that is applied step by step; a direct page returns nothing, so the
// lists are refreshed before and after it instead. Both ways end in onDetailRouteResumed().
QCoro::Task<> ChatDetailScreen::openRoomSettings(ChatRoom room) {
    // The screen can be deleted or disposed during each wait below. Members may be touched again
    // only after self and m_disposed have been checked, so a new wait needs a new check behind it.
    QPointer self(this);
    ChatStore* store = m_hooks.chatStore ? m_hooks.chatStore() : nullptr;
    if (room.type == ChatType::group) {
        if (!m_hooks.openGroupSettings) {
            co_return;
        }
        PageWait<std::optional<Json>> opening = whilePageLives(this, m_hooks.openGroupSettings(this, room));
        const std::optional<Json> result = co_await std::move(opening);
        if (!self || self->m_disposed) {
            co_return;
        }
        // When the page was left without a result, a null JSON value is applied instead of
        // skipping the step, so applyNavigatorResult() must cope with null.
        PageWait<> applying =
            whilePageLives(this, m_comp->groupMeta().applyNavigatorResult(room, result.value_or(Json())));
        co_await std::move(applying);
        if (!self || self->m_disposed) {
            co_return;
        }
        if (store) {
            spawnDetached(store, store->refreshChatRooms(), kChatDetailScreenTag);
        }
        const qint64 id = ChatRoomContextModule::resolveToId(room);
        // The order of the tests matters: value() throws on JSON that is no object. Only the
        // boolean true counts; a missing key reads as null, and neither 1 nor "true" triggers the
        // reload. An id of 0 or less does not either.
        if (result && result->is_object() && result->value("messagesCleared", Json()) == Json(true) &&
            id > 0) {
            PageWait<> reloading = whilePageLives(this, m_comp->messageList().reloadAfterMessagesCleared(id));
            co_await std::move(reloading);
            if (!self || self->m_disposed) {
                co_return;
            }
        }
        PageWait<> resuming = whilePageLives(this, onDetailRouteResumed());
        co_await std::move(resuming);
        co_return;
    }

    // The lambda captures nothing and gets the store as an argument, so the coroutine frame holds
    // all it needs after the call.
    auto refreshBoth = [](ChatStore* chatStore) -> QCoro::Task<> {
        if (!chatStore) {
            co_return;
        }
        QPointer<ChatStore> guard(chatStore);
        PageWait<> rooms = whilePageLives(chatStore, chatStore->refreshChatRooms());
        // Both refreshes are started before either is awaited, so they run side by side and the
        // wait is about as long as the slower one, not the sum of the two.
        PageWait<> friends = whilePageLives(chatStore, chatStore->friendsPagedController().refresh(true));
        co_await std::move(rooms);
        // The store may have been destroyed while the rooms were loading, in which case the
        // friends are not waited for.
        if (guard) {
            co_await std::move(friends);
        }
    };
    PageWait<> before = whilePageLives(this, refreshBoth(store));
    co_await std::move(before);
    if (!self || self->m_disposed || !m_hooks.openDirectSettings) {
        co_return;
    }
    // The room is computed again rather than taken from the argument, so the settings open with
    // what the refresh just brought. The argument still holds the room as it was when the button
    // was built.
    PageWait<> opening = whilePageLives(this, m_hooks.openDirectSettings(this, currentRoom()));
    co_await std::move(opening);
    if (!self || self->m_disposed) {
        co_return;
    }
    // The second refresh picks up what was changed on the settings page, which reports no result
    // of its own.
    PageWait<> after = whilePageLives(this, refreshBoth(store));
    co_await std::move(after);
    if (!self || self->m_disposed) {
        co_return;
    }
    PageWait<> resuming = whilePageLives(this, onDetailRouteResumed());
    co_await std::move(resuming);
}

QCoro::Task<std::optional<MessageForwardSelection>> ChatDetailScreen::pickForwardTargets() {
    if (m_disposed || !m_hooks.pickForwardTargets) {
        co_return std::nullopt;
    }
    const ChatRoomContextModule& context = m_comp->roomContext();
    // The open conversation is left out of the targets, and at most one of the two is set: in
    // group 7 the group exclusion is 7 and the friend exclusion stays empty. With an unresolved
    // chat type nothing is excluded.
    std::optional<qint64> excludeFriend;
    std::optional<qint64> excludeGroup;
    if (context.resolvedChatType() == ChatType::direct) {
        excludeFriend = context.resolvedTargetId();
    } else if (context.resolvedChatType() == ChatType::group) {
        excludeGroup = context.resolvedTargetId();
    }
    PageWait<std::optional<MessageForwardSelection>> picking =
        whilePageLives(this, m_hooks.pickForwardTargets(this, excludeFriend, excludeGroup));
    const std::optional<MessageForwardSelection> picked = co_await std::move(picking);
    co_return picked;
}

void ChatDetailScreen::onSelectFeedback(const QString& code) {
    if (m_disposed) {
        return;
    }
    const QString text = ConversationScreenTexts::selectFeedback(code);
    // A code without a text gives an empty string and shows no message.
    if (!text.isEmpty() && m_hooks.feedback) {
        m_hooks.feedback(this, text);
    }
}

QString ChatDetailScreen::normalizeWindowsLocalPath(const QString& path) {
    const QString trimmed = path.trimmed();
    if (trimmed.isEmpty()) {
        return trimmed;
    }
    static const QString uncPrefix = QStringLiteral("\\\\?\\UNC\\");
    static const QString longPrefix = QStringLiteral("\\\\?\\");
    QString out;
    // The longer prefix must be tested first, because it begins with the shorter one.
    // \\?\UNC\server\share\a.png becomes \\server\share\a.png; the other branch would cut only
    // four characters and leave UNC\server\share\a.png, which is no network path.
    if (trimmed.startsWith(uncPrefix)) {
        out = QStringLiteral("\\\\") + trimmed.mid(uncPrefix.size());
    } else if (trimmed.startsWith(longPrefix)) {
        // For a drive path the prefix is simply dropped: \\?\C:\pics/a.png becomes C:\pics\a.png
        // once the slashes are turned below.
        out = trimmed.mid(longPrefix.size());
    } else {
        // A path without either prefix comes back trimmed but otherwise unchanged, forward slashes
        // included.
        return trimmed;
    }
    out.replace(u'/', u'\\');
    return out;
}

std::optional<QString> ChatDetailScreen::resolveAvatarUrl(const std::optional<QString>& value) {
    if (!value) {
        return std::nullopt;
    }
    const QString trimmed = value->trimmed();
    // Blank text counts as no avatar, so "   " gives nothing and callers need no further test for
    // an empty URL.
    return trimmed.isEmpty() ? std::nullopt : std::optional<QString>(trimmed);
}

// Prefers the media description and falls back to the plain avatar text. Missing or empty media,
// text that does not parse, and media that yields no URL all end in the same fallback, so a broken
// description does not hide a usable avatar.
std::optional<QString>
ChatDetailScreen::resolveIncomingSenderAvatarFromEnvelope(const std::optional<QString>& avatar,
                                                          const std::optional<QString>& avatarMedia) {
    if (avatarMedia && !avatarMedia->isEmpty()) {
        // Another user's text: bounded like every other JSON from outside.
        const std::string text = avatarMedia->toStdString();
        // Failure shows as a discarded value instead of an exception, which is why is_discarded()
        // is tested before the value is used.
        const Json decoded = JsonParse::parseOrDiscarded(text);
        if (!decoded.is_discarded()) {
            if (const std::optional<QString> resolved =
                    UploadConfig::resolveAvatarUrl(AvatarMediaModel::fromDynamic(decoded))) {
                return resolved;
            }
        }
    }
    return resolveAvatarUrl(avatar);
}
