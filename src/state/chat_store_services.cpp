// The store's outside world as the application has it.
#include "state/chat_store.h"

#include "local/chat_local_repository.h"
#include "signal/signalr_hub_client.h"
#include "signal/signalr_provider.h"
#include "utils/log.h"

ChatStore::Services ChatStore::defaultServices() {
    Services s;
    s.hubBootstrap = []() { return SignalRProvider::instance().bootstrap(); };
    s.hubEnsureConnected = []() { return SignalRProvider::instance().ensureConnected(); };
    s.notifyFriendRequest = [](qint64 friendId, bool instantAccepted) {
        return SignalRProvider::instance().hub().notifyFriendRequest(friendId, instantAccepted);
    };
    s.setDesiredGroupIds = [](const std::vector<qint64>& ids) { SignalRProvider::instance().setDesiredGroupIds(ids); };
    // localRepository stays empty: the store asks ChatLocalRepository for the current one at each use.
    // The window has no toast yet: the text is logged so it is not lost.
    s.showToast = [](const QString& text, ToastPosition) { logDebug(QStringLiteral("[ChatStore]"), QStringLiteral("toast: ") + text); };
    return s;
}
