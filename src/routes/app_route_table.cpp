// The route table: every page of the application and how it is built. Kept apart from the address
// builders in app_routes.cpp, which the screens themselves use.
#include "paths/app_routes.h"

#include "l10n/app_localizations.h"
#include "live/live_im_service.h"
#include "live/live_room_controller.h"
#include "live/live_wealth_registry.h"
#include "live/svga_movie_store.h"
#include "models/square_model.h"
#include "routes/chat_placeholder_panel.h"
#include "routes/router_auth_navigator.h"
#include "screens/calls/call_peer_detail_screen.h"
#include "screens/calls/calls_screen.h"
#include "screens/chat/chat_shell_screen.h"
#include "screens/chat/detail/chat_detail_screen.h"
#include "screens/chat/labels/create_chat_label_screen.h"
#include "screens/chat/labels/manage_chat_labels_screen.h"
#include "screens/community/community_home_screen.h"
#include "screens/community/community_screen.h"
#include "screens/community/create_community_screen.h"
#include "screens/community/edit_community_screen.h"
#include "screens/community/link_community_sub_group_screen.h"
#include "screens/group/create_group_screen.h"
#include "screens/group/group_admin_list_screen.h"
#include "screens/group/scan_qr_page.h"
#include "screens/live/live_earnings_screen.h"
#include "screens/live/live_leaderboard_screen.h"
#include "screens/live/live_plaza_screen.h"
#include "screens/live/live_room_screen.h"
#include "screens/live/live_wealth_screen.h"
#include "screens/live/live_withdraw_accounts_screen.h"
#include "screens/live/live_withdraw_apply_screen.h"
#include "screens/login_screen.h"
#include "screens/main_screen.h"
#include "screens/me/about_screen.h"
#include "screens/me/account_screen.h"
#include "screens/me/auto_accept_friend_screen.h"
#include "screens/me/avatar_upload_screen.h"
#include "screens/me/cache_management_screen.h"
#include "screens/me/legal_document_screen.h"
#include "screens/me/password_change_screen.h"
#include "screens/me/profile_edit_screen.h"
#include "screens/me/settings_screen.h"
#include "screens/me/version_upgrade_screen.h"
#include "screens/profile/invite_friend_screen.h"
#include "screens/profile/user_profile_screen.h"
#include "screens/register_screen.h"
#include "screens/square/square_compose_screen.h"
#include "screens/square/square_my_posts_screen.h"
#include "screens/square/square_post_detail_screen.h"
#include "screens/square/square_screen.h"
#include "screens/welcome_screen.h"
#include "services/media_cache_service.h"
#include "state/app_context.h"
#include "ui_platform/router/navigation_shell.h"
#include "ui_platform/router/navigator.h"
#include "ui_platform/router/router.h"
#include "widgets/app_back_handler.h"
#include "widgets/ios_pwa_guide.h"
#include "widgets/window_frame.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <array>
#include <memory>

namespace {

// One title for both frames, that of root-level pages and that of the frame shell.
const QString kTitle = QStringLiteral("Pelora");

QString key(QStringView view) {
    return view.toString();
}

void popPage();

// The pages the earnings screen opens.
LiveEarningsScreen::Pages liveEarningsPages() {
    LiveEarningsScreen::Pages pages;
    pages.accounts = [] { return new LiveWithdrawAccountsScreen(false, std::nullopt); };
    pages.apply = [](const LiveEarningsSummary& summary) { return new LiveWithdrawApplyScreen(summary); };
    return pages;
}

// Root-level pages carry the frame every page of the frame shell gets, so that the window's own title bar
// stays on screen and Escape or the mouse's back button leaves them.
QWidget* wrapped(QWidget* page) {
    // From the inside out: back handling, the title bar frame, the guide. The handler gets the
    // root navigator's key, because these pages lie on that navigator; createRouter builds the
    // same nesting for the frame shell with shellNav.
    return new IosPwaGuide(new WindowFrame(new AppBackHandler(page, key(AppRoutes::rootNav)), kTitle));
}

// A root-level page built by `build`, in the frame.
RoutePage wrappedPage(QWidget* (*build)()) {
    // Takes a plain function pointer, so only a lambda without captures fits; a page that needs
    // its address writes its own builder and calls wrapped itself. The frame is made anew with
    // each build, never shared.
    return {[build] { return wrapped(build()); }, PageKind::standard, {}};
}

// What every builder of the table reaches: the root view's objects, the router once it exists and the
// sign-in pages' navigation on it.
struct Env {
    // Not owned. Builders follow it whenever a page opens, so it must outlive the router's use of
    // the table.
    const AppContext* context = nullptr;
    // Turns null by itself when the router is destroyed, so callbacks that come late find nothing
    // to act on.
    QPointer<Router> router;
    // Made before any router exists, so the sign-in pages can hold it from the start; createRouter
    // connects it afterwards.
    std::shared_ptr<RouterAuthNavigator> authNavigator = std::make_shared<RouterAuthNavigator>();
};

// One record for the whole process. Builders read it when they run instead of capturing the
// context, so a later createRouter with another context also changes what the builders of an
// earlier router see.
Env& env() {
    static Env current;
    return current;
}

// Does nothing without a router or when the router has nothing to pop, so a page's close request
// needs no check of its own.
void popPage() {
    if (env().router && env().router->canPop()) {
        env().router->pop();
    }
}

// The live services of the context; one of the table's own for each the context lacks (a test's that routes
// past a live page).
SvgaMovieStore& svgaMovies() {
    // Static, because the returned reference must stay valid after this call; it is constructed on
    // the first call even when the context has its own store.
    static SvgaMovieStore spare;
    return env().context && env().context->svgaMovies ? *env().context->svgaMovies : spare;
}

LiveRoomServices liveRoomServices() {
    static LiveImService spareIm;
    static LiveWealthRegistry spareWealth;
    // Each service falls back on its own: a context with liveIm but no liveWealth gives the real
    // one and the spare registry. Under one context, repeated calls return the same objects, so
    // the room, leaderboard and wealth pages share one registry.
    const AppContext* context = env().context;
    return {context && context->liveIm ? *context->liveIm : spareIm,
            context && context->liveWealth ? *context->liveWealth : spareWealth};
}

// A live room on the root navigator: host mode without an id, a viewer's room with one.
RoutePage liveRoomPage(std::optional<qint64> roomId) {
    // The services are looked up when the page is built, not when the address is matched, so the
    // context in force at that moment counts.
    return {[roomId] { return wrapped(new LiveRoomScreen(svgaMovies(), liveRoomServices(), roomId)); },
            PageKind::standard,
            {}};
}

ChatStore* chatStore() {
    return env().context ? env().context->chatStore : nullptr;
}

// The account section's screens that take no arguments, by name; null for one not built yet.

// Another user's profile, with the context its address carries.
QWidget* userProfile(const QString& userId, const QString& address) {
    // The screen gets the query twice, once read into a friend context and once as raw text.
    const QUrl url(address);
    return new UserProfileScreen(env().context, userId, ProfileFriendContext::fromUri(address), url.query());
}

// The chat tab's frame around a page: the chat list beside it on wide windows, in its place on narrow ones
// unless the page is a conversation.
QWidget* chatShell(QWidget* child, bool isConversation = false) {
    // The shell gets an empty context when there is none. It is static so that a reference to it
    // stays valid after this function returns.
    static const AppContext none;
    return new ChatShellScreen(env().context ? *env().context : none, child, isConversation);
}

// Shared by the three conversation addresses. Room 12 resolves as follows: /direct-chat/12 is
// direct, /group-chat/12 is group, /chat/12?type=group is group, and /chat/12 alone leaves the
// kind open for the screen. Id, kind and key are settled here and captured by value; the widgets
// are made later by the builder.
RoutePage conversation(const RouteState& state, const QString& pattern, bool group, bool rootLevel) {
    const QString roomId = state.pathParameter(QStringLiteral("roomId"));
    // The direct and group addresses say the kind; the list opens rooms with their kind in the query, since a
    // user and a group may share an id. Only an address with neither leaves the kind open.
    std::optional<ChatType> chatType = group ? std::optional<ChatType>(ChatType::group) : std::nullopt;
    if (rootLevel && !group) {
        chatType = ChatType::direct;
    }
    // Only the tab's address reads the query; a type other than the two words, compared exactly,
    // leaves the kind open.
    if (!rootLevel) {
        const QString type = state.query.queryItemValue(QStringLiteral("type"));
        if (type == u"group") {
            chatType = ChatType::group;
        } else if (type == u"direct") {
            chatType = ChatType::direct;
        }
    }
    Q_UNUSED(pattern);
    // An open kind counts as not a group here, so /chat/12 and /chat/12?type=direct share one key,
    // while /chat/12?type=group has another.
    const QString identity = AppRoutes::conversationKey(roomId, chatType == ChatType::group);
    const auto build = [roomId, chatType, rootLevel, identity]() -> QWidget* {
        const AppContext* context = env().context;
        ChatDetailScreen::Hooks hooks = ChatDetailScreen::Hooks::real(
            chatStore(), context ? context->mediaCache : nullptr, context ? context->signalR : nullptr);
        hooks.overWindow = rootLevel;
        auto* screen = new ChatDetailScreen(roomId.trimmed(), chatType, std::move(hooks));
        screen->setProperty("conversationKey", identity);
        QWidget* shell = chatShell(screen, true);
        // Inside the tabs the frame shell already supplies the title bar and back handling;
        // wrapping here too would add them twice.
        return rootLevel ? wrapped(shell) : shell;
    };
    PageKind kind = PageKind::standard;
    // The width is the one at the time the address is matched. When the list stays beside the
    // conversation, changing rooms replaces only one side, so no transition is used; root-level
    // pages keep the standard one at any width.
    if (!rootLevel && state.windowWidth >= AppRoutes::wideLayoutMinWidth) {
        kind = PageKind::noTransition;
    }
    // The identity names the conversation, not the address, so room 12 as a user and room 12 as a
    // group are two pages.
    return {build, kind, QStringLiteral("conversation:") + identity};
}

// The profile's query as an address its context can be read from.
QString profileAddress(const RouteState& state) {
    // The path is a bare placeholder, only the query counts. Full encoding keeps an ampersand or
    // percent sign inside a value from being read as a separator when the address is parsed again.
    return QStringLiteral("/?") + state.query.toString(QUrl::FullyEncoded);
}

// The group creation form: a plain group without a community, a community's sub-group with one.
RoutePage createGroupPage(std::optional<qint64> communityId) {
    return {
        [communityId] { return new CreateGroupScreen(env().context, communityId); }, PageKind::standard, {}};
}

// The tab shell's page: the main screen around the branches.
QWidget* tabShell(NavigationShell* shell) {
    const AppContext* context = env().context;
    MainScreen::Services services = context ? MainScreen::defaultServices(*context) : MainScreen::Services{};
    return new MainScreen(env().router, shell, std::move(services));
}

std::optional<QString> textOf(const std::any& extra, const QString& name) {
    // The pointer form of any_cast gives null for an empty extra or one of another type, so pages
    // opened without a hand-over get none and no exception.
    const auto* map = std::any_cast<AppRoutes::TextMap>(&extra);
    return map ? map->value(name) : std::nullopt;
}

RoutePage welcomePage() {
    return {[] {
                return new WelcomeScreen(
                    [](const QString& location) {
                        // Looked up at the moment of the call: a start page is built while
                        // createRouter has not yet stored the router, so a pointer captured then
                        // would be null.
                        if (env().router) {
                            env().router->go(location);
                        }
                    },
                    env().context ? env().context->mediaCache : nullptr);
            },
            PageKind::standard,
            {}};
}

RoutePage loginPage(const RouteState& state) {
    const std::optional<QString> username = textOf(state.extra, QStringLiteral("username"));
    const std::optional<QString> password = textOf(state.extra, QStringLiteral("password"));
    RoutePage page;
    page.build = [username, password]() -> QWidget* {
        LoginScreen::Hooks hooks;
        hooks.flow.mediaCache = env().context ? env().context->mediaCache : nullptr;
        // The hook keeps its own share, so the navigator lives as long as the hook does; the raw
        // pointer given to the screen is the same object.
        const std::shared_ptr<RouterAuthNavigator> navigator = env().authNavigator;
        hooks.flow.go = [navigator](const QString& location, const QVariantMap& extra) {
            navigator->go(location, extra);
        };
        return new LoginScreen(navigator.get(), username, password, hooks);
    };
    // Hands an already built login screen the credentials of a newer address, so it can stay and
    // need not be rebuilt; a widget of another class is left alone.
    page.update = [username, password](QWidget* widget) {
        if (auto* screen = qobject_cast<LoginScreen*>(widget)) {
            screen->setHandOver(username, password);
        }
    };
    return page;
}

// Unlike the login page it sets no update, so the hand-over reaches the screen only through its
// constructor.
RoutePage registerPage(const RouteState& state) {
    const std::optional<QString> username = textOf(state.extra, QStringLiteral("username"));
    const std::optional<QString> password = textOf(state.extra, QStringLiteral("password"));
    return {
        [username, password] { return new RegisterScreen(env().authNavigator.get(), username, password); },
        PageKind::standard,
        {}};
}

// Routes inside the frame shell, which supplies one frame for all of them, so their builders
// return bare pages. The exception is the live pages placed on the root navigator: they leave that
// frame and must call wrapped themselves.
QList<RouteNode> frameShellRoutes() {
    using R = RouteNode;
    // A page that needs nothing of its address.
    const auto simple = [](const QString& path, QWidget* (*build)()) {
        return R::page(path, [build](const RouteState&) { return RoutePage{build, PageKind::standard, {}}; });
    };
    const QString root = key(AppRoutes::rootNav);

    // statefulShell receives the branches in the order they are appended: calls, chat, live,
    // community, square, account. Moving a block shifts the position of the ones after it.
    QList<RouteBranch> branches;
    // Each branch gives its navigator key, its root address and its routes. Child paths are
    // relative, so peer/:peerUserId stands for /calls/peer/:peerUserId. The last list names the
    // parameter the builder reads with intParameter; the live room's route has no such list and
    // parses its own.
    branches.append({key(AppRoutes::callsBranchNav),
                     QStringLiteral("/calls"),
                     {R::page(QStringLiteral("/calls"),
                              [](const RouteState&) {
                                  return RoutePage{[] { return new CallsScreen; }, PageKind::noTransition, {}};
                              },
                              {R::page(QStringLiteral("peer/:peerUserId"),
                                       [](const RouteState& s) {
                                           const qint64 peer = s.intParameter(QStringLiteral("peerUserId"));
                                           return RoutePage{[peer] { return new CallPeerDetailScreen(peer); },
                                                            PageKind::standard,
                                                            {}};
                                       },
                                       {}, {QStringLiteral("peerUserId")})})}});

    // Serves both / and /chat. The panel is not flagged as a conversation, so on a narrow window
    // the chat list takes its place.
    const auto chatPlaceholder = [](const QString& pattern) {
        return R::page(pattern, [](const RouteState&) {
            return RoutePage{[] { return chatShell(new ChatPlaceholderPanel); },
                             PageKind::noTransition,
                             {}};
        });
    };
    // The parameter route /chat/:roomId stands last, after the fixed addresses it would also fit:
    // /chat/create-group could otherwise be read as a room named create-group.
    branches.append(
        {key(AppRoutes::chatBranchNav),
         QStringLiteral("/chat"),
         {chatPlaceholder(QStringLiteral("/")), chatPlaceholder(QStringLiteral("/chat")),
          simple(QStringLiteral("/chat/invite-friend"), []() -> QWidget* { return new InviteFriendScreen; }),
          R::page(QStringLiteral("/chat/create-group"),
                  [](const RouteState&) { return createGroupPage(std::nullopt); }),
          R::page(QStringLiteral("/chat/scan-join-group"),
                  [](const RouteState&) {
                      return RoutePage{[] {
                                           const AppContext* context = env().context;
                                           return new ScanQrPage(chatStore(),
                                                                 context ? context->signalR : nullptr);
                                       },
                                       PageKind::standard,
                                       {}};
                  }),
          R::page(QStringLiteral("/chat/labels/create"),
                  [](const RouteState&) {
                      return RoutePage{[] { return new CreateChatLabelScreen(chatStore()); },
                                       PageKind::standard,
                                       {}};
                  }),
          R::page(QStringLiteral("/chat/labels/manage"),
                  [](const RouteState&) {
                      return RoutePage{[] { return new ManageChatLabelsScreen(chatStore()); },
                                       PageKind::standard,
                                       {}};
                  }),
          R::page(QStringLiteral("/chat/user/:userId"),
                  [](const RouteState& s) {
                      const QString userId = s.pathParameter(QStringLiteral("userId"));
                      const QString address = profileAddress(s);
                      // A width of exactly wideLayoutMinWidth counts as wide, as it does in
                      // conversation. Wide puts the profile beside the chat list, narrow shows it
                      // alone; the two identities keep a page built for one layout from passing
                      // for the other.
                      if (s.windowWidth >= AppRoutes::wideLayoutMinWidth) {
                          return RoutePage{[userId, address] { return chatShell(userProfile(userId, address)); },
                                           PageKind::noTransition, QStringLiteral("wide")};
                      }
                      return RoutePage{[userId, address] { return userProfile(userId, address); },
                                       PageKind::standard, QStringLiteral("narrow")};
                  }),
          R::page(QStringLiteral("/chat/:roomId"), [](const RouteState& s) {
              return conversation(s, QStringLiteral("/chat/:roomId"), false, false);
          })}});

    // The live pages cover the tabs from the root navigator; on the desktop they keep the window's title bar.
    branches.append(
        {key(AppRoutes::liveBranchNav),
         QStringLiteral("/live"),
         {R::page(QStringLiteral("/live"),
                  [](const RouteState&) {
                      return RoutePage{[] { return new LivePlazaScreen; }, PageKind::noTransition, {}};
                  },
                  {R::page(
                       QStringLiteral("host"), [](const RouteState&) { return liveRoomPage(std::nullopt); },
                       {}, {}, root),
                   // Any segment opens a viewer's room: one that is not a number is room 0, which the
                   // service's entry then refuses.
                   R::page(
                       QStringLiteral("room/:roomId"),
                       [](const RouteState& s) {
                           bool ok = false;
                           // Base 10, and the whole segment must be a number: 12 opens room 12,
                           // while 12a, 0x1f or a number beyond 64 bits clears ok and gives room
                           // 0.
                           const qint64 roomId =
                               s.pathParameter(QStringLiteral("roomId")).toLongLong(&ok, 10);
                           return liveRoomPage(ok ? roomId : 0);
                       },
                       {}, {}, root),
                   R::page(
                       QStringLiteral("earnings"),
                       [](const RouteState&) {
                           return RoutePage{[] {
                                                // The screen is kept apart from its frame because
                                                // the signal is the screen's own, while the route
                                                // must return the outer widget.
                                                auto* screen =
                                                    new LiveEarningsScreen(std::nullopt, liveEarningsPages());
                                                // With the screen as context object the connection
                                                // ends when the screen is destroyed. popPage looks
                                                // up the router when the signal comes.
                                                QObject::connect(screen, &LiveWithdrawPage::finished, screen,
                                                                 [] { popPage(); });
                                                return wrapped(screen);
                                            },
                                            PageKind::standard,
                                            {}};
                       },
                       {}, {}, root),
                   R::page(
                       QStringLiteral("leaderboard"),
                       [](const RouteState&) {
                           return RoutePage{[] {
                                                auto* screen = new LiveLeaderboardScreen(liveRoomServices().wealth);
                                                QObject::connect(screen,
                                                                 &LiveLeaderboardScreen::closeRequested,
                                                                 screen, [] { popPage(); });
                                                return wrapped(screen);
                                            },
                                            PageKind::standard,
                                            {}};
                       },
                       {}, {}, root),
                   R::page(
                       QStringLiteral("wealth"),
                       [](const RouteState&) {
                           return RoutePage{[] {
                                                auto* screen = new LiveWealthScreen(liveRoomServices().wealth);
                                                QObject::connect(screen, &LiveWealthScreen::closeRequested,
                                                                 screen, [] { popPage(); });
                                                return wrapped(screen);
                                            },
                                            PageKind::standard,
                                            {}};
                       },
                       {}, {}, root)})}});

    // The list is given once, on :communityId; the edit and sub-group routes beneath it read the
    // same parameter without naming it again.
    const QStringList communityId{QStringLiteral("communityId")};
    // A community's home, also what "edit" shows without the community's details to edit.
    const auto communityHome = [](const RouteState& s) {
        const qint64 id = s.intParameter(QStringLiteral("communityId"));
        return RoutePage{[id] { return new CommunityHomeScreen(env().context, id); }, PageKind::standard, {}};
    };
    branches.append(
        {key(AppRoutes::communityBranchNav),
         QStringLiteral("/community"),
         {R::page(
             QStringLiteral("/community"),
             [](const RouteState&) {
                 return RoutePage{
                     [] { return new CommunityScreen(env().context); }, PageKind::noTransition, {}};
             },
             {R::page(QStringLiteral("create"),
                      [](const RouteState&) {
                          return RoutePage{[] { return new CreateCommunityScreen; }, PageKind::standard, {}};
                      }),
              R::page(
                  QStringLiteral(":communityId"), communityHome,
                  {R::page(QStringLiteral("edit"),
                           [communityHome](const RouteState& s) {
                               // The extra has to be exactly a shared pointer to a const
                               // CommunityDetail; one to a non-const detail is another type to
                               // any_cast and would show the home page.
                               const auto* detail =
                                   std::any_cast<std::shared_ptr<const CommunityDetail>>(&s.extra);
                               // An address opened without the details, or with a null pointer,
                               // falls back to the home page.
                               if (!detail || !*detail) {
                                   RoutePage page = communityHome(s);
                                   // Home and edit share one address here, so the identity has to
                                   // tell them apart when the same address comes again with or
                                   // without the details.
                                   page.identity = QStringLiteral("home");
                                   return page;
                               }
                               const qint64 id = s.intParameter(QStringLiteral("communityId"));
                               // given holds a share of the detail, so the object is still there
                               // when the builder runs, however long after the navigation.
                               RoutePage page{
                                   [id, given = *detail] { return new EditCommunityScreen(id, *given); },
                                   PageKind::standard,
                                   {}};
                               page.identity = QStringLiteral("edit");
                               return page;
                           }),
                   R::page(QStringLiteral("create-sub-group"),
                           [](const RouteState& s) {
                               // The id is always set here, which makes the form a sub-group form;
                               // /chat/create-group passes none.
                               return createGroupPage(s.intParameter(QStringLiteral("communityId")));
                           }),
                   R::page(QStringLiteral("link-sub-group"),
                           [](const RouteState& s) {
                               const qint64 communityId = s.intParameter(QStringLiteral("communityId"));
                               return RoutePage{[communityId] {
                                                    const AppContext* context = env().context;
                                                    return new LinkCommunitySubGroupScreen(
                                                        communityId, context ? context->signalR : nullptr);
                                                },
                                                PageKind::standard,
                                                {}};
                           })},
                  communityId)})}});

    // The post a square address carries as extra, if any.
    const auto squarePost = [](const RouteState& s) -> std::optional<SquarePost> {
        const auto* post = std::any_cast<std::shared_ptr<const SquarePost>>(&s.extra);
        // Copies the post, so the page has its own value and does not depend on the caller's; a
        // missing or null one gives none and the page has only the id.
        return post && *post ? std::optional<SquarePost>(**post) : std::nullopt;
    };
    const QStringList postId{QStringLiteral("postId")};
    branches.append(
        {key(AppRoutes::squareBranchNav),
         QStringLiteral("/square"),
         {R::page(
             QStringLiteral("/square"),
             [](const RouteState&) {
                 return RoutePage{[] { return new SquareScreen; }, PageKind::noTransition, {}};
             },
             {R::page(
                  QStringLiteral("post/:postId"),
                  [squarePost](const RouteState& s) {
                      // The id comes from the address and not from the post, so the page also
                      // opens from a bare address.
                      const qint64 id = s.intParameter(QStringLiteral("postId"));
                      const std::optional<SquarePost> post = squarePost(s);
                      return RoutePage{[id, post] { return new SquarePostDetailScreen(id, post); },
                                       PageKind::standard,
                                       {}};
                  },
                  {}, postId),
              R::page(QStringLiteral("compose"),
                      [](const RouteState&) {
                          // Neither id nor post: a new post. The compose/:postId route below opens
                          // the same screen with the id.
                          return RoutePage{[] { return new SquareComposeScreen(std::nullopt, std::nullopt); },
                                           PageKind::standard,
                                           {}};
                      }),
              R::page(QStringLiteral("mine"),
                      [](const RouteState&) {
                          return RoutePage{[] { return new SquareMyPostsScreen; }, PageKind::standard, {}};
                      }),
              R::page(
                  QStringLiteral("compose/:postId"),
                  [squarePost](const RouteState& s) {
                      const qint64 id = s.intParameter(QStringLiteral("postId"));
                      const std::optional<SquarePost> post = squarePost(s);
                      return RoutePage{
                          [id, post] { return new SquareComposeScreen(id, post); }, PageKind::standard, {}};
                  },
                  {}, postId)})}});

    QList<RouteNode> accountChildren;
    // The array size has to match the entries: one too many does not compile, one too few leaves a
    // null path and builder that the loop below would still add. The explicit return type is
    // needed, as a lambda that returned SettingsScreen* would not convert to this pointer type.
    const std::array<std::pair<const char*, QWidget* (*)()>, 8> accountPages{{
        {"settings", []() -> QWidget* { return new SettingsScreen; }},
        {"avatar-upload", []() -> QWidget* { return new AvatarUploadScreen; }},
        {"password-change", []() -> QWidget* { return new PasswordChangeScreen; }},
        {"auto-accept-friend", []() -> QWidget* { return new AutoAcceptFriendScreen; }},
        {"version-update", []() -> QWidget* { return new VersionUpgradeScreen; }},
        {"cache-management",
         []() -> QWidget* { return new CacheManagementScreen(env().context ? env().context->mediaCache : nullptr); }},
        {"about", []() -> QWidget* { return new AboutScreen; }},
        {"profile-edit", []() -> QWidget* { return new ProfileEditScreen; }},
    }};
    for (const auto& [path, build] : accountPages) {
        // The paths have no leading slash, so settings becomes /account/settings beneath the
        // branch's root page.
        accountChildren.append(simple(QString::fromLatin1(path), build));
    }
    branches.append({key(AppRoutes::accountBranchNav),
                     QStringLiteral("/account"),
                     {R::page(
                         QStringLiteral("/account"),
                         [](const RouteState&) {
                             return RoutePage{
                                 [] { return new AccountScreen(env().context); }, PageKind::noTransition, {}};
                         },
                         accountChildren)}});

    // The first four lie beside the tab shell and not in it, so they show without the tabs.
    // /settings therefore opens the same screen as /account/settings, but outside the account tab.
    return {
        R::page(QStringLiteral("/welcome"), [](const RouteState&) { return welcomePage(); }),
        R::page(QStringLiteral("/login"), [](const RouteState& s) { return loginPage(s); }),
        simple(QStringLiteral("/settings"), []() -> QWidget* { return new SettingsScreen; }),
        R::page(QStringLiteral("/register"), [](const RouteState& s) { return registerPage(s); }),
        R::statefulShell(tabShell, branches)};
}

// These routes are siblings of the frame shell, so no frame surrounds them and each builder has to
// go through wrapped, directly or by way of wrappedPage or conversation.
QList<RouteNode> rootLevelRoutes() {
    using R = RouteNode;
    const auto simple = [](const QString& path, QWidget* (*build)()) {
        return R::page(path, [build](const RouteState&) { return wrappedPage(build); });
    };
    // The two legal pages have addresses under /account but are not children of the account
    // branch, so they cover the tabs.
    return {simple(QStringLiteral("/account/privacy-policy"), []() -> QWidget* { return new PrivacyPolicyScreen; }),
            simple(QStringLiteral("/account/user-agreement"), []() -> QWidget* { return new UserAgreementScreen; }),
            R::page(QStringLiteral("/user/:userId"),
                    [](const RouteState& s) {
                        const QString userId = s.pathParameter(QStringLiteral("userId"));
                        const QString address = profileAddress(s);
                        return RoutePage{[userId, address] { return wrapped(userProfile(userId, address)); },
                                         PageKind::standard,
                                         {}};
                    }),
            R::page(QStringLiteral("/direct-chat/:roomId"),
                    [](const RouteState& s) {
                        return conversation(s, QStringLiteral("/direct-chat/:roomId"), false, true);
                    }),
            R::page(QStringLiteral("/group-chat/:roomId"),
                    [](const RouteState& s) {
                        return conversation(s, QStringLiteral("/group-chat/:roomId"), true, true);
                    }),
            R::page(QStringLiteral("/group/:groupId/admins"),
                    [](const RouteState& s) {
                        const qint64 groupId = s.intParameter(QStringLiteral("groupId"));
                        return RoutePage{[groupId] {
                                             ChatStore* store =
                                                 env().context ? env().context->chatStore : nullptr;
                                             return wrapped(new GroupAdminListScreen(
                                                 groupId, GroupAdminListScreen::defaultHooks(store)));
                                         },
                                         PageKind::standard,
                                         {}};
                    },
                    {}, {QStringLiteral("groupId")})};
}

} // namespace

// Order matters: the context is stored before the router is made, as its constructor already
// builds the start page, and the router is stored after, when it exists. Until then popPage and
// the welcome page's callback find no router from this call.
Router* AppRoutes::createRouter(const AppContext* context, QWidget* viewParent) {
    env().context = context;
    // The shell is one route whose builder puts a single frame around its navigator, so changing
    // pages inside it leaves the frame in place.
    QList<RouteNode> routes{RouteNode::shell(
        key(shellNav),
        [](QWidget* navigator) {
            return new IosPwaGuide(new WindowFrame(new AppBackHandler(navigator, key(shellNav)), kTitle));
        },
        frameShellRoutes())};
    routes += rootLevelRoutes();
    // The start page is built inside the router's constructor; it navigates only after its first frame.
    auto* router = new Router(std::move(routes), key(rootNav), key(initialLocation), nullptr, viewParent);
    lastRouter() = router;
    env().router = router;
    // Sign-in pages built during the constructor already hold this navigator; from here on it has
    // the new router to work on.
    env().authNavigator->setRouter(router);
    return router;
}
