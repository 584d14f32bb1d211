/*
 * Joins stores, controllers and services by handing them callbacks, so that each reaches the
 * others through a hook. The chat store's table is returned to the caller, while the other methods
 * put theirs into static setters, process-wide singletons or the object passed in. Hooks that need
 * the router or the live sign-out services hold them through QPointer, because the singletons can
 * outlive them. installWindow sets the navigation host and then installs both call hosts; toasts
 * and permission prompts find their parent widget through that navigation host each time they are
 * shown.
 */
#include "app/app_composition.h"

#include "call/call_controller.h"
#include "call/group_voice_controller.h"
#include "call/rtc_relay_address.h"
#include "call/rtc_token_api.h"
#include "configs/app_config.h"
#include "flows/navigation_service.h"
#include "flows/session_logout_service.h"
#include "live/live_im_service.h"
#include "live/live_room_controller.h"
#include "live/live_wealth_registry.h"
#include "platform/room_messaging/ws_room_messaging_client.h"
#include "repositories/chat_label_repository.h"
#include "repositories/chat_repository.h"
#include "repositories/home_repository.h"
#include "repositories/multipart_upload_repository.h"
#include "repositories/rtc_token_repository.h"
#include "screens/call/call_screen.h"
#include "screens/group_voice/group_voice_screen.h"
#include "services/sound_service.h"
#include "session/session_revocation.h"
#include "signal/im_dispatch_resolver.h"
#include "signal/signalr_hub_client.h"
#include "signal/signalr_provider.h"
#include "state/app_context.h"
#include "ui_platform/app_lifecycle.h"
#include "ui_platform/dialog_anchor_widget.h"
#include "ui_platform/router/navigator.h"
#include "ui_platform/router/router.h"
#include "ui_platform/rtc_canvas_view.h"
#include "uploads/storage_multipart_uploader.h"
#include "widgets/app_toast.h"
#include "widgets/permission_rationale.h"

#include <QPointer>

namespace {

// Stateless; kept for the life of the process because a coroutine member call keeps its object's address.
const ChatRepository kChats;
const ChatLabelRepository kLabels;
const HomeRepository kHome;

// The root view's live services go with it; a sign-out after that has nothing of them to clear.
QCoro::Task<> liveSignOut(QPointer<LiveImService> im, QPointer<LiveWealthRegistry> wealth) {
    // Both pointers are taken by value, so the coroutine holds its own copies while suspended. The
    // reset comes before the await and so does not wait for the messaging sign-out.
    if (wealth) {
        wealth->reset();
    }
    if (im) {
        co_await im->signOut();
    }
}

// The page dialogs and notices show over; null before the router.
QWidget* dialogWidget() {
    // Looked up afresh at each use and not stored, so a toast goes over the page that is current
    // at that moment.
    return DialogAnchorWidget::widgetOf(NavigationService::instance().dialogContext());
}

} // namespace

// None of these lambdas captures anything, and singletons are looked up inside them, when an entry
// is called. Building the table therefore touches neither the hub nor the controllers, and it can
// be done before they are in use.
ChatStore::Services AppComposition::chatStoreServices() {
    ChatStore::Services s;
    s.fetchChatRooms = []() { return kChats.fetchChatRooms(); };
    s.fetchPlayerInfo = [](qint64 playerId) { return kChats.fetchPlayerInfo(playerId); };
    s.fetchFriendsPage = [](QString account, int page, int pageSize) {
        return kChats.fetchFriendsPage(std::move(account), page, pageSize);
    };
    s.fetchFriendRequestsPage = [](int page, int pageSize) {
        return kChats.fetchFriendRequestsPage(page, pageSize);
    };
    s.fetchLabelSnapshot = []() { return kLabels.fetchSnapshot(); };
    s.createLabel = [](QString name) { return kLabels.createLabel(std::move(name)); };
    s.updateLabel = [](qint64 id, std::optional<QString> name, std::optional<int> sortOrder) {
        return kLabels.updateLabel(id, std::move(name), sortOrder);
    };
    s.deleteLabel = [](qint64 id) { return kLabels.deleteLabel(id); };
    s.toggleLabelItem = [](qint64 labelId, int chatType, qint64 targetId, bool add) {
        return kLabels.toggleItem(labelId, chatType, targetId, add);
    };
    s.hubBootstrap = []() { return SignalRProvider::instance().bootstrap(); };
    s.hubEnsureConnected = []() { return SignalRProvider::instance().ensureConnected(); };
    s.notifyFriendRequest = [](qint64 friendId, bool instantAccepted) {
        return SignalRProvider::instance().hub().notifyFriendRequest(friendId, instantAccepted);
    };
    s.setDesiredGroupIds = [](const std::vector<qint64>& ids) {
        SignalRProvider::instance().setDesiredGroupIds(ids);
    };
    // localRepository stays empty: the store asks ChatLocalRepository for the current one at each use.
    s.showToast = [](const QString& text, ChatStore::ToastPosition position) {
        // Any position other than bottom is shown in the center.
        AppToast::instance().show(text, dialogWidget(),
                                  position == ChatStore::ToastPosition::bottom ? AppToast::Position::bottom
                                                                               : AppToast::Position::center);
    };
    s.subscribeHubEvent = [](const QString& event, const SignalREventHandler& handler) {
        return SignalRProvider::instance().subscribeSignalREvent(event, handler);
    };
    // Both controllers are bound to the same provider, so one-to-one calls and group voice share
    // one hub connection.
    s.bindCallControllers = []() {
        CallController::instance().bindSignalR(SignalRProvider::instance());
        GroupVoiceController::instance().bindSignalR(SignalRProvider::instance());
    };
    s.watchHubConnected = [](QObject* receiver, std::function<void()> onConnected) {
        // The receiver is the context object, so Qt drops the connection when it is destroyed, and
        // the returned handle lets the caller drop it sooner. The new connection id is not passed
        // on.
        return QObject::connect(&SignalRProvider::instance(), &SignalRProvider::connectedWithNewId, receiver,
                                [onConnected = std::move(onConnected)](const QString&) { onConnected(); });
    };
    s.playFriendMessage = [](bool isActiveRoom) {
        return SoundService::instance().playFriendMessage(isActiveRoom);
    };
    s.playGroupMessage = [](bool isActiveRoom) {
        return SoundService::instance().playGroupMessage(isActiveRoom);
    };
    s.forcedLogout = [](QString reason) {
        // No toast message is passed here, unlike the revocation handler in
        // installSessionServices, which passes one along with the reason.
        return SessionLogoutService::instance().performForcedLogout(false, std::move(reason));
    };
    return s;
}

void AppComposition::installRestPorts() {
    ImDispatchResolver::setApiFetch([] { return kHome.fetchImDispatch(); });
    RtcTokenApi::setRequest([](QString roomId) { return RtcTokenRepository::issueToken(std::move(roomId)); });
    StorageMultipartUploader::setControlPost(
        [](QString path, StorageMultipartUploader::Json body, std::optional<int> timeoutSeconds) {
            return MultipartUploadRepository::control(std::move(path), std::move(body), timeoutSeconds);
        });
}

void AppComposition::installLiveIm(LiveImService& im) {
    // The client is given a resolver and not a finished address, so imHost() is read whenever the
    // client asks and a later change of host is picked up. The factory does not capture im, so it
    // does not depend on that object's life.
    im.setClientFactory([](qint64 appId) {
        return std::make_unique<WsRoomMessagingClient>(appId, [] {
            return RtcRelayAddress::resolveFor(AppConfig::instance().imHost(), QStringLiteral("/im"));
        });
    });
}

void AppComposition::installSessionServices() {
    // The guard matters for the two connections at the end: connecting the same signal twice would
    // run its target twice for each logout or login page request.
    static bool installed = false;
    if (installed) {
        return;
    }
    installed = true;
    SessionRevocation& revocation = SessionRevocation::instance();
    SessionRevocation::Handlers handlers;
    handlers.performForcedLogout = [](QString reason, QString toastMessage) {
        return SessionLogoutService::instance().performForcedLogout(false, std::move(reason),
                                                                    std::move(toastMessage));
    };
    handlers.forceToLogin = [](bool clearStorage) { return NavigationService::instance().forceToLogin(clearStorage); };
    handlers.isLogoutRunning = [] { return SessionLogoutService::instance().isRunning(); };
    handlers.showNotice = [](QString text) { NavigationService::instance().showNotice(text); };
    // The handlers go in before the connections below are made, so no signal can reach the
    // revocation object through them while it has none.
    revocation.setHandlers(std::move(handlers));
    // A notice says why the session ended while the window turns to the sign-in page: it stays to be read.
    NavigationService::instance().setNoticePresenter([](const QString& text) {
        AppToast::instance().show(text, dialogWidget(), AppToast::Position::center,
                                  AppToast::readingTimeMs(text));
    });
    // Control runs both ways. Through the handlers above, revocation can start a logout or a turn
    // to the login page; through these two connections it hears of either, whoever started it.
    QObject::connect(&SessionLogoutService::instance(), &SessionLogoutService::forcedLogout, &revocation,
                     &SessionRevocation::forcedLogout);
    QObject::connect(&NavigationService::instance(), &NavigationService::loginPageRequested, &revocation,
                     &SessionRevocation::loginPageRequested);
}

void AppComposition::installMediaEngine() {
    RtcCanvasView::installAsCanvasFactory();
}

void AppComposition::installLiveSignOut(const AppContext& context) {
    // The logout service keeps this hook for longer than the root view may live, so it holds
    // guarded pointers that turn null when the services are destroyed. liveSignOut then skips
    // whichever is gone.
    const QPointer<LiveImService> im(context.liveIm);
    const QPointer<LiveWealthRegistry> wealth(context.liveWealth);
    SessionLogoutService::instance().setLiveSignOut([im, wealth] { return liveSignOut(im, wealth); });
}

void AppComposition::installWindow(const AppContext& context, Router* router) {
    SessionLogoutService::instance().setMediaCache(context.mediaCache);
    const QPointer<Router> shown(router);
    NavigationHost host;
    // Two cases give no key: the router has been destroyed, which empties the guarded pointer, or
    // it has no view at the moment.
    host.navigatorKey = [shown]() -> std::optional<QString> {
        if (!shown || !shown->view()) {
            return std::nullopt;
        }
        return shown->view()->key();
    };
    host.dialogContext = [shown]() -> QWidget* {
        if (!shown || !shown->view()) {
            return nullptr;
        }
        Navigator* root = shown->view();
        // With no current page the navigator itself is returned, so a dialog still has a widget to
        // sit over.
        return root->currentWidget() ? root->currentWidget() : root;
    };
    // Needs the router but not its view, unlike the two hooks above. The result says whether the
    // location was handed to a router, not whether a page came up.
    host.go = [shown](const QString& location) {
        if (!shown) {
            return false;
        }
        shown->go(location);
        return true;
    };
    NavigationService::instance().setHost(std::move(host));
    installCallHost(router);
    installGroupVoiceHost(router);
}

void AppComposition::installCallHost(Router* router) {
    const QPointer<Router> shown(router);
    CallHost calls;
    calls.startRingtone = [] { return SoundService::instance().startCallRingtone(); };
    calls.stopRingtone = [] { return SoundService::instance().stopCallRingtone(); };
    calls.navigatorReady = [shown] { return shown && shown->view() && shown->view()->window(); };
    calls.pushCallScreen = [shown](std::function<void()> closed) {
        // With nothing to push over, closed is called at once, so the controller still hears that
        // the screen has ended. Otherwise the callback is moved into the screen, and this hook
        // must not call it as well.
        if (!shown || !shown->view()) {
            closed();
            return;
        }
        CallScreen::pushOver(shown->view()->window(), std::move(closed));
    };
    calls.explainPermission = [](bool camera) {
        return PermissionRationale::request(dialogWidget(), camera ? PermissionRationaleType::camera1v1
                                                                   : PermissionRationaleType::microphone1v1);
    };
    // The function itself is passed, not its result, so the controller gets the state as it is
    // when it asks.
    calls.liveRoomActive = &LiveRoomController::liveRoomActive;
    calls.showMessage = [](const QString& text) { AppToast::instance().show(text, dialogWidget()); };
    CallController::instance().setHost(std::move(calls));
}

void AppComposition::installGroupVoiceHost(Router* router) {
    const QPointer<Router> shown(router);
    GroupVoiceHost voice;
    voice.navigatorReady = [shown] { return shown && shown->view() && shown->view()->window(); };
    voice.pushScreen = [shown](std::function<void()> closed) {
        // Keeps the same rule as pushCallScreen: closed is called here or handed to the screen,
        // never both.
        if (!shown || !shown->view()) {
            closed();
            return;
        }
        GroupVoiceScreen::pushOver(shown->view()->window(), std::move(closed));
    };
    voice.explainMicrophone = [] {
        return PermissionRationale::request(dialogWidget(), PermissionRationaleType::microphoneGroupVoice);
    };
    voice.liveRoomActive = &LiveRoomController::liveRoomActive;
    voice.showMessage = [](const QString& text) { AppToast::instance().show(text, dialogWidget()); };
    GroupVoiceController& controller = GroupVoiceController::instance();
    controller.setHost(std::move(voice));
    // Once per process: the controller observes the lifecycle for as long as it lives.
    static bool observing = false;
    // setHost above runs on every call, so a new router takes effect, while this connection must
    // be made once: a second one would deliver each state change twice.
    if (!observing) {
        observing = true;
        // Capturing the controller by reference binds to the singleton and not to a local
        // variable, so it stays valid after this method returns.
        QObject::connect(&AppLifecycle::instance(), &AppLifecycle::stateChanged, &controller,
                         [&controller](AppLifecycle::State state) {
                             using S = GroupVoiceController::LifecycleState;
                             // Translates between two separate enums with the same state names.
                             // There is no default branch, so a state added to AppLifecycle would
                             // do nothing here until it gets its own case.
                             switch (state) {
                             case AppLifecycle::State::resumed:
                                 return controller.didChangeAppLifecycleState(S::resumed);
                             case AppLifecycle::State::inactive:
                                 return controller.didChangeAppLifecycleState(S::inactive);
                             case AppLifecycle::State::hidden:
                                 return controller.didChangeAppLifecycleState(S::hidden);
                             case AppLifecycle::State::paused:
                                 return controller.didChangeAppLifecycleState(S::paused);
                             case AppLifecycle::State::detached:
                                 return controller.didChangeAppLifecycleState(S::detached);
                             }
                         });
    }
}
