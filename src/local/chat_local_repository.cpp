#include "local/chat_local_repository.h"

#include "utils/log.h"

namespace {

const QString kTag = QStringLiteral("[ChatLocalRepository]");

// A function-local static is built at first use, so it does not depend on the initialisation order
// of other globals.
std::shared_ptr<ChatLocalRepository>& slot() {
    static std::shared_ptr<ChatLocalRepository> instance;
    return instance;
}

} // namespace

ChatLocalRepository& ChatLocalRepository::instance() {
    // The reference does not keep the object alive; code that holds on to it across setInstance()
    // needs sharedInstance().
    return *sharedInstance();
}

std::shared_ptr<ChatLocalRepository> ChatLocalRepository::sharedInstance() {
    auto& s = slot();
    if (!s) {
        s = std::make_shared<NoStoreChatLocalRepository>();
    }
    return s;
}

void ChatLocalRepository::setInstance(std::shared_ptr<ChatLocalRepository> repository) {
    slot() = std::move(repository);
}

QCoro::Task<ChatLocalRepository::ClearedRooms>
NoStoreChatLocalRepository::reconcileRoomsMessageClearRev(QList<ChatRoom> rooms) {
    logDebug(kTag, QStringLiteral("no store open: reconcile of %1 rooms skipped").arg(rooms.size()));
    // Both lists are empty, so the caller sees no room as cleared.
    co_return ClearedRooms{};
}

QCoro::Task<> NoStoreChatLocalRepository::clearGroupRoomOnDisband(qint64 groupId, qint64 messageClearRev) {
    logDebug(kTag, QStringLiteral("no store open: clear of group %1 (rev %2) skipped")
                       .arg(groupId)
                       .arg(messageClearRev));
    co_return;
}

// The revision comes before the peer here, while the group call takes the id first; both are
// qint64, so swapped arguments still compile.
QCoro::Task<> NoStoreChatLocalRepository::clearDirectRoomOnFriendDeleted(qint64 messageClearRev,
                                                                         qint64 peerId) {
    logDebug(kTag, QStringLiteral("no store open: clear of direct room %1 (rev %2) skipped")
                       .arg(peerId)
                       .arg(messageClearRev));
    co_return;
}

void NoStoreChatLocalRepository::persistMessage(const ChatMessage&, ChatType type, qint64 targetId) {
    logDebug(kTag, QStringLiteral("no store open: message of %1 room %2 not stored")
                       .arg(chatTypeWireName(type))
                       .arg(targetId));
}
