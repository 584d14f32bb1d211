/*
 * Builds one room's conversation graph against a fake screen and puts its message list in a plain
 * window. The graph reaches the host through a nested port object, which answers from the host's
 * flags and records notices and state changes in counters and lists that a test reads back. Work
 * meant for the next frame is only queued, and runs when the test drains the queue. Closing flips
 * the flags before the session is disposed, and destruction then removes the widgets, the graph
 * and the ports in that order.
 */
#include "session_host.h"

#include "conversation/modules/chat_detail_user_context.h"
#include "conversation/modules/chat_message_actions_module.h"
#include "conversation/modules/chat_reply_module.h"
#include "conversation/session/chat_detail_composer.h"
#include "conversation/session/chat_detail_session.h"
#include "conversation/session/conversation_ports.h"
#include "l10n/app_localizations.h"
#include "l10n/conversation_texts.h"
#include "screens/chat/chat_detail_session_scope.h"
#include "screens/chat/widgets/chat_detail_message_list.h"
#include "services/media_cache_service.h"
#include "signal/signalr_provider.h"
#include "state/chat_store.h"
#include "utils/async/spawn_detached.h"
#include "utils/paged_controller.h"

#include <QVBoxLayout>

namespace sessiontest {

// The screen's side of the conversation as the host plays it: its state, its notices and its frames.
struct SessionHost::Ports final : ConversationScreenPort,
                                  ConversationServicesPort,
                                  ConversationDialogsPort,
                                  ConversationMediaPort {
    Ports(SessionHost& host, MediaCacheService* mediaCache)
        : host(host)
        , mediaCache(mediaCache) {}

    bool isMounted() const override { return host.mounted; }
    bool isDisposed() const override { return host.disposed; }
    // Once the host is closed the change is dropped, not deferred, so rebuilds counts only changes
    // that really ran.
    void setStateIfActive(const std::function<void()>& change) override {
        if (host.mounted && !host.disposed) {
            ++host.rebuilds;
            change();
        }
    }
    bool isRouteVisible() const override { return host.mounted && !host.disposed; }
    // Nothing runs here: the callback waits in frameCallbacks, so a test can look at the state
    // before the first frame and after it.
    void afterNextFrame(QObject*, std::function<void()> run) override {
        host.frameCallbacks.push_back(std::move(run));
    }
    void showTextSnack(const QString& text) override { host.snacks << text; }
    void goToChatList() override {}
    // Recorded as a fixed word in the same list as the text snacks, so a test sees the order of
    // both kinds.
    void showReconnectingHint() override { host.snacks << QStringLiteral("reconnecting"); }
    void onUserContextChanged() override { ++host.userContextChanges; }

    ChatStore* chatStore() const override { return host.store; }
    SignalRProvider* signalRProvider() const override { return &SignalRProvider::instance(); }
    MediaCacheService* mediaCacheService() const override { return mediaCache; }
    const AppLocalizations& localizations() const override { return AppLocalizations::current(); }

    // The host's tests never ask.
    QCoro::Task<std::optional<bool>> confirmDelete() override { co_return std::nullopt; }
    QCoro::Task<std::optional<bool>> confirmRecall() override { co_return std::nullopt; }
    QCoro::Task<std::optional<bool>> confirmMuteMember(QString) override { co_return std::nullopt; }
    QCoro::Task<std::optional<bool>> confirmUnmuteMember(QString) override { co_return std::nullopt; }
    QCoro::Task<std::optional<bool>> confirmKickMember(QString) override { co_return std::nullopt; }

    QString normalizeLocalPath(const QString& path) const override { return path; }
    QString ackTimeoutText() const override {
        return ConversationTexts::ackTimedOut(AppLocalizations::current());
    }

    SessionHost& host;
    // May be null, as the host's constructor defaults it to nullptr.
    MediaCacheService* mediaCache;
};

SessionHost::SessionHost(ChatStore* chatStore, const QString& roomId, std::optional<ChatType> type,
                         MediaCacheService* mediaCache, QSize size)
    : store(chatStore) {
    // Made before composing, because the deps below carry raw pointers to this one object in four
    // roles.
    m_ports = std::make_unique<Ports>(*this, mediaCache);
    ChatDetailComposerDeps deps;
    deps.roomId = roomId;
    deps.chatType = type;
    deps.scrollController = &scroll;
    deps.screen = m_ports.get();
    deps.services = m_ports.get();
    deps.dialogs = m_ports.get();
    deps.media = m_ports.get();
    composition = ChatDetailComposer::compose(std::move(deps));

    // Valid only from here on, since session() dereferences composition.
    ChatDetailSession& s = session();
    ChatDetailMessageList::Inputs inputs;
    inputs.timeline = s.timeline;
    inputs.scrollController = &scroll;
    // A room whose type is not given compares unequal to group, so its list is built as a
    // non-group one.
    inputs.isGroup = type == ChatType::group;
    inputs.onResend = [this](const QString& id, bool isAutoRetry) {
        spawnDetached(&window, session().resendMessage(id, isAutoRetry), QStringLiteral("[SessionHost]"));
    };
    ChatMessageActionsModule* actions = &composition->actions();
    // Captures the module, not the host, and runs the recall with that same module as its context
    // object.
    inputs.onRecall = [actions](const ChatMessage& m) {
        spawnDetached(actions, actions->recallMessage(m), QStringLiteral("[SessionHost]"));
    };
    inputs.onReply = [this](const ChatMessage& m) { composition->reply().beginReply(m); };
    inputs.moderation = &composition->moderation();
    inputs.multiSelect = &multiSelect;
    inputs.onEnterSelection = [this](const ChatMessage& m) { multiSelect.enter(m); };
    inputs.onSelectFeedback = [this](const QString& code) { selectFeedback << code; };
    inputs.view = MessageViewContext{store, mediaCache};
    list = new ChatDetailMessageList(inputs);

    ChatDetailSessionScope::Refs refs;
    refs.session = &s;
    refs.roomContext = &composition->roomContext();
    refs.groupMeta = &composition->groupMeta();
    refs.userContext = &composition->userContext();
    refs.actions = actions;
    refs.reply = &composition->reply();
    refs.moderation = &composition->moderation();
    scope = new ChatDetailSessionScope(refs, list, &window);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scope);
    window.resize(size);
    window.show();
}

// The order matters: the session is disposed while its graph still exists, the scope goes while
// the modules it refers to are alive, and the ports go last because the graph was given raw
// pointers to them. Deleting the scope also takes it out of the window, which therefore does not
// delete it again.
SessionHost::~SessionHost() {
    close();
    delete scope;
    composition.reset();
    m_ports.reset();
}

ChatDetailSession& SessionHost::session() const {
    return composition->session();
}

void SessionHost::runFrames() {
    // Swapping the queue out first lets a callback queue another without disturbing the loop; the
    // new one runs in the next round. Five rounds are the limit, so a callback that always queues
    // itself again runs five times and its next copy stays in frameCallbacks.
    for (int round = 0; round < 5 && !frameCallbacks.empty(); ++round) {
        std::vector<std::function<void()>> due;
        due.swap(frameCallbacks);
        for (const std::function<void()>& run : due) {
            run();
        }
    }
}

void SessionHost::close() {
    // The destructor calls this too, so a test that has already closed the host does not dispose
    // the session twice.
    if (disposed) {
        return;
    }
    // Both flags change before the teardown, so a state change asked for during dispose() is
    // already refused by setStateIfActive.
    mounted = false;
    disposed = true;
    session().dispose();
}

QStringList SessionHost::ids() const {
    QStringList out;
    for (const ChatMessage& m : *session().pagedMessages->items()) {
        out << m.id;
    }
    return out;
}

} // namespace sessiontest
