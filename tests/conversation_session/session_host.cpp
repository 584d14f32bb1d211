#include "session_host.h"

#include "l10n/app_localizations.h"
#include "l10n/conversation_texts.h"
#include "screens/chat/modules/chat_detail_user_context.h"
#include "screens/chat/modules/chat_message_actions_module.h"
#include "screens/chat/modules/chat_reply_module.h"
#include "screens/chat/session/chat_detail_composer.h"
#include "screens/chat/session/chat_detail_session.h"
#include "screens/chat/session/chat_detail_session_scope.h"
#include "screens/chat/widgets/chat_detail_message_list.h"
#include "services/media_cache_service.h"
#include "signal/signalr_provider.h"
#include "state/chat_store.h"
#include "utils/async/spawn_detached.h"
#include "utils/paged_controller.h"

#include <QVBoxLayout>

namespace sessiontest {

SessionHost::SessionHost(ChatStore* chatStore, const QString& roomId, std::optional<ChatType> type,
                         MediaCacheService* mediaCache, QSize size)
    : store(chatStore) {
    ChatDetailComposerDeps deps;
    deps.roomId = roomId;
    deps.chatType = type;
    deps.scrollController = &scroll;
    deps.isMounted = [this] { return mounted; };
    deps.isDisposed = [this] { return disposed; };
    deps.setStateIfActive = [this](const std::function<void()>& change) {
        if (mounted && !disposed) {
            ++rebuilds;
            change();
        }
    };
    deps.chatStore = [this] { return store; };
    deps.signalRProvider = [] { return &SignalRProvider::instance(); };
    deps.mediaCacheService = [mediaCache] { return mediaCache; };
    deps.localizations = []() -> const AppLocalizations& { return AppLocalizations::current(); };
    deps.goToChatList = [] {};
    deps.showTextSnack = [this](const QString& text) { snacks << text; };
    deps.showReconnectingHint = [this] { snacks << QStringLiteral("reconnecting"); };
    deps.normalizeLocalPath = [](const QString& path) { return path; };
    deps.isRouteVisible = [this] { return mounted && !disposed; };
    deps.ackTimeoutText = [] { return ConversationTexts::ackTimedOut(AppLocalizations::current()); };
    deps.onUserContextChanged = [this] { ++userContextChanges; };
    deps.afterNextFrame = [this](std::function<void()> run) { frameCallbacks.push_back(std::move(run)); };
    composition = ChatDetailComposer::compose(std::move(deps));

    ChatDetailSession& s = session();
    ChatDetailMessageList::Inputs inputs;
    inputs.timeline = s.timeline;
    inputs.scrollController = &scroll;
    inputs.isGroup = type == ChatType::group;
    inputs.onResend = [this](const QString& id, bool isAutoRetry) {
        spawnDetached(&window, session().bindings.resendMessage(id, isAutoRetry), QStringLiteral("[SessionHost]"));
    };
    ChatMessageActionsModule* actions = &composition->actions();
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

SessionHost::~SessionHost() {
    close();
    delete scope;
    composition.reset();
}

ChatDetailSession& SessionHost::session() const {
    return composition->session();
}

void SessionHost::runFrames() {
    for (int round = 0; round < 5 && !frameCallbacks.empty(); ++round) {
        std::vector<std::function<void()>> due;
        due.swap(frameCallbacks);
        for (const std::function<void()>& run : due) {
            run();
        }
    }
}

void SessionHost::close() {
    if (disposed) {
        return;
    }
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
