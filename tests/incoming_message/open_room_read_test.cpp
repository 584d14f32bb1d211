#include "conversation/chat_detail_controller.h"
#include "conversation/chat_detail_signalr_delegate.h"
#include "main/test_registry.h"
#include "models/incoming_message.h"
#include "state/chat_store.h"
#include "support/fake_chat_services.h"
#include "support/shared_metatypes.h"
#include "utils/paged_controller.h"

#include <QTest>

namespace {

constexpr qint64 kMe = 5;
constexpr qint64 kMember = 8;
const QString kRoom = QStringLiteral("12");

QCoro::Task<PagedListResponse<ChatMessage>> noPage(int, int, std::function<void()>) {
    co_return PagedListResponse<ChatMessage>();
}

} // namespace

// A message arriving in the open, visible room marks that room read in the chat list, and only that one:
// user 12's direct room and group 12 share a number.
class OpenRoomReadTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void marksOnlyTheOpenKind_data();
    void marksOnlyTheOpenKind();
};

void OpenRoomReadTest::marksOnlyTheOpenKind_data() {
    QTest::addColumn<ChatType>("open");
    QTest::addColumn<bool>("otherListedFirst");

    QTest::newRow("direct open, group listed first") << ChatType::direct << true;
    QTest::newRow("direct open, direct listed first") << ChatType::direct << false;
    QTest::newRow("group open, direct listed first") << ChatType::group << true;
    QTest::newRow("group open, group listed first") << ChatType::group << false;
}

void OpenRoomReadTest::marksOnlyTheOpenKind() {
    QFETCH(ChatType, open);
    QFETCH(bool, otherListedFirst);
    const ChatType other = open == ChatType::direct ? ChatType::group : ChatType::direct;

    ChatStoreEnvironment env(kMe);
    FakeChatServices fake;
    ChatStore store(fake.services());
    // The newer room is listed first.
    store.upsertRoom(makeRoom(kRoom, open, env.secondsAgo(otherListedFirst ? 20 : 10), 3));
    store.upsertRoom(makeRoom(kRoom, other, env.secondsAgo(otherListedFirst ? 10 : 20), 4));
    const QString otherKey = ChatStore::storeRoomKey(kRoom, other).text();
    const QString openKey = ChatStore::storeRoomKey(kRoom, open).text();
    QCOMPARE(keysOf(store.chatRooms()).first(), otherListedFirst ? otherKey : openKey);

    PagedController<ChatMessage> list(20, noPage);
    QStringList listed;
    ChatDetailSignalRDelegate::Hooks hooks;
    hooks.isMounted = [] { return true; };
    hooks.isDisposed = [] { return false; };
    hooks.isRouteVisible = [] { return true; };
    hooks.selfUserId = [] { return std::optional<qint64>(kMe); };
    hooks.boundRoomId = [] { return std::optional<qint64>(kRoom.toLongLong()); };
    hooks.boundChatType = [open] { return std::optional<ChatType>(open); };
    hooks.upsertMessage = [&listed](const ChatMessage& message) { listed << message.id; };
    hooks.chatStore = [&store] { return &store; };
    ChatDetailSignalRDelegate delegate(kRoom, ChatDetailController::create(), list, fake.local, hooks);

    IncomingMessage message;
    message.kind = open;
    message.serverId = 77;
    message.senderId = open == ChatType::direct ? kRoom.toLongLong() : kMember;
    message.toId = open == ChatType::direct ? kMe : kRoom.toLongLong();
    message.text = QStringLiteral("hi");
    message.timestamp = QDateTime::fromMSecsSinceEpoch(env.now());
    delegate.onNewMessage(message);

    QCOMPARE(listed, QStringList{QStringLiteral("77")});
    QCOMPARE(findRoom(store.chatRooms(), openKey)->unreadCount, 0);
    QCOMPARE(findRoom(store.chatRooms(), otherKey)->unreadCount, 4);
}

PELORA_TEST_GUILESS_MAIN(OpenRoomReadTest)
#include "open_room_read_test.moc"
