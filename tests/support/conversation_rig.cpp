/*
 * Runs a conversation without a real screen: one Ports object answers the screen, service, dialog
 * and media calls from plain fields that a test sets and reads. The constructor looks at the local
 * store, listens for page-1 refreshes, then has the composer build the session and keeps raw
 * pointers into the result. start() pumps events until the first page is shown, and sends and
 * resends go through the session's own controllers. close() disposes the session, which must
 * happen before the parts are freed. A separate log records hub invocations in order, for checks
 * on methods and payloads.
 */
#include "support/conversation_rig.h"

#include "conversation/chat_detail_controller.h"
#include "conversation/chat_detail_media_asset_refresher.h"
#include "conversation/chat_send_message_controller.h"
#include "conversation/chat_signalr_subscription_manager.h"
#include "conversation/modules/chat_room_context_module.h"
#include "conversation/session/chat_detail_composer.h"
#include "conversation/session/chat_detail_session.h"
#include "conversation/session/conversation_ports.h"
#include "l10n/app_localizations.h"
#include "l10n/conversation_texts.h"
#include "local/message_local_store.h"
#include "local/message_room_key.h"
#include "local_service/hub_service.h"
#include "models/playerinfo_model.h"
#include "repositories/chat_local_repository.h"
#include "services/media_cache_service.h"
#include "session/storage_provider.h"
#include "signal/signalr_provider.h"
#include "state/chat_store.h"
#include "support/event_pump.h"
#include "support/run_task.h"
#include "utils/image_thumbnail_service.h"
#include "utils/paged_controller.h"
#include "utils/upload_cancel_token.h"

#include <QTimer>

namespace testkit {

// The screen's side of the conversation as the rig plays it: plain fields for its state, notices and
// dialogs, a queued call for a frame.
struct ConversationRig::Ports final : ConversationScreenPort,
                                      ConversationServicesPort,
                                      ConversationDialogsPort,
                                      ConversationMediaPort {
    explicit Ports(ConversationRig& rig)
        : rig(rig) {}

    bool isMounted() const override { return rig.mounted; }
    bool isDisposed() const override { return rig.disposed; }
    // While the rig is inactive the change is dropped, not deferred, so `rebuilds` counts just the
    // changes that ran.
    void setStateIfActive(const std::function<void()>& change) override {
        if (rig.isActive()) {
            ++rig.rebuilds;
            change();
        }
    }
    // A closed rig counts as hidden even if the test left `routeVisible` true.
    bool isRouteVisible() const override { return rig.isActive() && rig.routeVisible; }
    // The callback waits for a later turn of the event loop. Its context is `m_frames`, so
    // resetting that object in the destructor cancels frames still queued.
    void afterNextFrame(QObject*, std::function<void()> run) override {
        QTimer::singleShot(0, rig.m_frames.get(), std::move(run));
    }
    void showTextSnack(const QString& text) override { rig.snacks << text; }
    void goToChatList() override { ++rig.chatListVisits; }
    void showReconnectingHint() override {
        rig.snacks << QStringLiteral("Reconnecting to server, please wait...");
    }

    ChatStore* chatStore() const override { return rig.m_options.store; }
    SignalRProvider* signalRProvider() const override { return &SignalRProvider::instance(); }
    MediaCacheService* mediaCacheService() const override { return rig.m_options.mediaCache; }
    const AppLocalizations& localizations() const override {
        return rig.l10n ? *rig.l10n : AppLocalizations::current();
    }

    // Finishes without suspending: the question is logged and the answer preset in the rig comes
    // back at once, so a test must set `answer` before it triggers the action. Kicking a member
    // called X logs "kick X".
    QCoro::Task<std::optional<bool>> confirm(QString what) {
        rig.confirmations << what;
        co_return rig.answer;
    }
    QCoro::Task<std::optional<bool>> confirmDelete() override { return confirm(QStringLiteral("delete")); }
    QCoro::Task<std::optional<bool>> confirmRecall() override { return confirm(QStringLiteral("recall")); }
    QCoro::Task<std::optional<bool>> confirmKickMember(QString name) override {
        return confirm(QStringLiteral("kick ") + name);
    }
    QCoro::Task<std::optional<bool>> confirmMuteMember(QString name) override {
        return confirm(QStringLiteral("mute ") + name);
    }
    QCoro::Task<std::optional<bool>> confirmUnmuteMember(QString name) override {
        return confirm(QStringLiteral("unmute ") + name);
    }
    // Counts the request even when no selection is preset.
    QCoro::Task<std::optional<MessageForwardSelection>> pickForwardTargets() override {
        ++rig.picks;
        co_return rig.selection;
    }

    QString normalizeLocalPath(const QString& path) const override {
        return MediaCacheService::normalizePath(path);
    }
    QCoro::Task<std::optional<QString>> createTempLocalImageThumbnail(QString sourcePath,
                                                                      QString cacheKey) override {
        return ImageThumbnailService::createTempLocalThumbnail(std::move(sourcePath), std::move(cacheKey));
    }
    // The rig shares ownership of the token, so a test can reach the running upload's token
    // through the field.
    std::shared_ptr<UploadCancelToken> currentUploadCancelToken() const override {
        return rig.currentUploadToken;
    }
    void setCurrentUploadCancelToken(std::shared_ptr<UploadCancelToken> token) override {
        rig.currentUploadToken = std::move(token);
    }
    QString ackTimeoutText() const override {
        return ConversationTexts::ackTimedOut(AppLocalizations::current());
    }
    // Recording replaces the port's default binding rather than adding to it: with the option on,
    // the call leaves nothing but a line in `redPacketBinds`.
    void bindRedPacketMessage(qint64 packet, qint64 message, const QDateTime& time) override {
        if (!rig.m_options.recordRedPacketBinds) {
            ConversationMediaPort::bindRedPacketMessage(packet, message, time);
            return;
        }
        // Packet 7 and message 42 give "7 42 " and then the time. Converting to UTC keeps the text
        // the same in whatever zone the machine runs.
        rig.redPacketBinds << QStringLiteral("%1 %2 %3")
                                  .arg(packet)
                                  .arg(message)
                                  .arg(time.toUTC().toString(Qt::ISODateWithMs));
    }

    ConversationRig& rig;
};

ConversationRig::ConversationRig(Options options)
    : m_options(std::move(options))
    , m_frames(std::make_unique<QObject>()) {
    // A room with a stored page shows it first and merges the server's page 1 when it arrives.
    const QString roomKey =
        MessageRoomKey::from(m_options.type == ChatType::group ? ChatType::group : ChatType::direct,
                             m_options.roomId.toLongLong());
    // Looked up before the session is composed, so the flag tells what the store held before this
    // conversation could add to it.
    if (const std::shared_ptr<MessageLocalStore> local = MessageLocalStore::current()) {
        // Runs the fetch to its end here, because the constructor cannot await.
        const auto stored = runTask(local->fetchPage(0, 1, 20, roomKey));
        m_storedFirst = stored && !stored->items.empty();
    }
    // The repository is shared by the process and can outlive the rig, so the connection hangs on
    // `m_frames` and ends with it, before the captured `this` goes stale. Connecting ahead of
    // compose() means a refresh the session sets off is not missed.
    QObject::connect(&ChatLocalRepository::instance(), &ChatLocalRepository::page1Refreshes, m_frames.get(),
                     [this, roomKey](const ChatRoomPage1Refresh& refresh) {
                         // The session's handler of the same emission merges the page before anyone looks.
                         if (refresh.roomKey == roomKey) {
                             m_serverPageMerged = true;
                         }
                     });
    // Must exist before compose(), which receives it as a raw pointer in four roles.
    m_ports = std::make_unique<Ports>(*this);
    ChatDetailComposerDeps deps;
    deps.roomId = m_options.roomId;
    deps.chatType = m_options.type;
    deps.scrollController = &scrollController;
    deps.screen = m_ports.get();
    deps.services = m_ports.get();
    deps.dialogs = m_ports.get();
    deps.media = m_ports.get();
    composition = ChatDetailComposer::compose(std::move(deps));

    // Shortcuts that own nothing: they point into `composition` and dangle once it is reset.
    session = &composition->session();
    user = &composition->userContext();
    context = &composition->roomContext();
    meta = &composition->groupMeta();
    controller = session->controller;
    list = session->pagedMessages;
    listModule = &composition->messageList();
    reporter = session->readIndexReporter.get();
    scenes = &composition->sceneReport();
    sender = session->sendController.get();
    delegate = session->signalRDelegate.get();
    subscriptions = session->subscriptionManager.get();
    assets = session->mediaAssetRefresher.get();
    actions = &composition->actions();
    moderation = &composition->moderation();
    // The ordered start asks for the first page and then starts the periodic asset refresh at once; the
    // next change that shows no load running is that page shown.
    QObject::connect(list, &PagedControllerBase::changed, list, [this] {
        // A change seen before the refresher runs, or while a load is still going, does not count.
        // The flag is never lowered, so a later reload cannot undo it.
        if (!m_firstPageShown && assets->isRunning() && !list->isLoading()) {
            m_firstPageShown = true;
        }
    });
}

// The order matters. The session is disposed while its ports still exist, then queued frames and
// the refresh listener go, then the composition, and last the ports it points to.
ConversationRig::~ConversationRig() {
    close();
    m_frames.reset();
    composition.reset();
    m_ports.reset();
}

// Starts nothing itself, only waits for the flag raised by the constructor's listener. False means
// the pump gave up first.
bool ConversationRig::start() {
    return pumpUntil([this] { return m_firstPageShown; });
}

// May be called by a test and again by the destructor; the second call does nothing. Both flags
// change before dispose(), so a port asked during it already reports the screen as gone. The
// composition stays alive, so its parts can still be inspected afterwards.
void ConversationRig::close() {
    if (disposed) {
        return;
    }
    mounted = false;
    disposed = true;
    session->dispose();
}

QStringList ConversationRig::ids() const {
    QStringList out;
    for (const ChatMessage& m : *list->items()) {
        out << m.id;
    }
    return out;
}

// Returns a copy of the first match, which later changes to the list do not touch.
std::optional<ChatMessage> ConversationRig::find(const QString& id) const {
    for (const ChatMessage& m : *list->items()) {
        if (m.id == id) {
            return m;
        }
    }
    return std::nullopt;
}

// Without a store the room is computed from empty inputs, leaving what the context itself knows.
ChatRoom ConversationRig::currentRoom() const {
    const AppLocalizations& texts = l10n ? *l10n : AppLocalizations::current();
    return m_options.store ? context->computeCurrentRoom(*m_options.store, texts)
                           : context->computeCurrentRoom({}, {}, texts);
}

// Loads the saved record first so that its other fields survive, and starts from a default one if
// none is stored. The change goes to StorageProvider, not the rig, so destroying the rig does not
// undo it.
void ConversationRig::storeUserPermission(const QString& permission) {
    std::optional<PlayerinfoModel> user = StorageProvider::getPlayerInfo();
    if (!user) {
        user = PlayerinfoModel();
    }
    user->permission = permission;
    StorageProvider::savePlayerInfo(*user);
}

// The text is trimmed here, so "  hi " reaches the sender as "hi". The first callback captures the
// rig, which must therefore outlive the send; `inputClears` shows how often the sender asked for
// the input to be cleared.
QCoro::Task<> ConversationRig::sendText(const QString& text, std::optional<LinkCardStatus> draft,
                                        std::optional<QString> replyPrefix) {
    QCoro::Task<> sending = sender->sendTextMessage([this] { ++inputClears; }, draft, text.trimmed(),
                                                    [replyPrefix] { return replyPrefix; });
    co_await std::move(sending);
}

// Passes the same path normalizer that the media port uses, so both routes treat a local path
// alike.
QCoro::Task<> ConversationRig::sendMedia(PickedFile file, MessageType type) {
    QCoro::Task<> sending =
        sender->sendMediaMessageInternal(std::move(file), type, &MediaCacheService::normalizePath);
    co_await std::move(sending);
}

// Goes through the session rather than the send controller, unlike the two sends above.
QCoro::Task<> ConversationRig::resend(QString messageId, bool isAutoRetry) {
    QCoro::Task<> resending = session->resendMessage(std::move(messageId), isAutoRetry);
    co_await std::move(resending);
}

// Sees only invocations opened after the log is built. The connection's context is `m_receiver`,
// so it ends with the log even if the hub lives on.
HubCallLog::HubCallLog(localsvc::HubService& hub)
    : m_receiver(std::make_unique<QObject>()) {
    QObject::connect(&hub, &localsvc::HubService::invocationOpened, m_receiver.get(),
                     [this](const localsvc::HubCall& call) {
                         m_calls.push_back({call.method, call.arguments});
                     });
}

HubCallLog::~HubCallLog() = default;

// Lists methods in the order they were opened, repeats included.
QStringList HubCallLog::methods() const {
    QStringList out;
    for (const Call& call : m_calls) {
        out << call.method;
    }
    return out;
}

// Matches the whole name, case included: after A, B, A the count for A is 2, and for a method not
// called it is 0.
int HubCallLog::count(const QString& method) const {
    return int(methods().count(method));
}

// Takes the first argument of each matching call and ignores the rest. Every such call must have
// carried one, since at(0) throws on an empty list.
std::vector<nlohmann::ordered_json> HubCallLog::payloadsOf(const QString& method) const {
    std::vector<nlohmann::ordered_json> out;
    for (const Call& call : m_calls) {
        if (call.method == method) {
            out.push_back(call.arguments.at(0));
        }
    }
    return out;
}

} // namespace testkit
