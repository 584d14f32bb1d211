// The store's outside world as the application has it.
#include "state/chat_store.h"

#include "repositories/chat_label_repository.h"
#include "repositories/chat_repository.h"
#include "signal/signalr_hub_client.h"
#include "signal/signalr_provider.h"
#include "utils/log.h"

namespace {

// Stateless; kept for the life of the process because a coroutine member call keeps its object's address.
const ChatRepository kChats;
const ChatLabelRepository kLabels;

} // namespace

ChatStore::Services ChatStore::defaultServices() {
    Services s;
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
    // The window has no toast yet: the text is logged so it is not lost.
    s.showToast = [](const QString& text, ToastPosition) {
        logDebug(QStringLiteral("[ChatStore]"), QStringLiteral("toast: ") + text);
    };
    return s;
}
