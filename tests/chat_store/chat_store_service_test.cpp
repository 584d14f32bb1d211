// The store against the local service over real loopback: the list it shows after the start is the
// service's rooms merged with the per-user cache, sorted, and written back to the cache.

#include "app/app_composition.h"
#include "chat_repositories/chat_rig.h"
#include "main/test_registry.h"
#include "support/fake_chat_services.h"

#include "services/chat_rooms_cache_service.h"
#include "state/chat_store.h"
#include "support/event_pump.h"
#include "support/run_task.h"

#include <QTest>

using namespace chattest;

class ChatStoreServiceTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void startShowsMergedSortedListAndWritesCache();
};

namespace {

ChatStore::Services servicesWithoutHub(std::vector<std::vector<qint64>>& desiredGroups) {
    ChatStore::Services s = AppComposition::chatStoreServices();
    s.hubBootstrap = []() -> QCoro::Task<> { co_return; };
    s.hubEnsureConnected = []() -> QCoro::Task<> { co_return; };
    s.setDesiredGroupIds = [&desiredGroups](const std::vector<qint64>& ids) { desiredGroups.push_back(ids); };
    s.localRepository = std::make_shared<RecordingLocalRepository>();
    return s;
}

} // namespace

void ChatStoreServiceTest::startShowsMergedSortedListAndWritesCache() {
    Rig rig;
    ChatRoomsCacheService::resetInstance();
    QVERIFY(rig.signIn("ann"));
    rig.addMessage(false, kBen, kAnn, "hi ann");
    rig.addMessage(true, kAnn, kBensGroup, "hello group");
    rig.addMessage(false, kBen, kAnn, "are you there");
    rig.state().setDirectPinned(kAnn, kCid, true);

    // Yesterday's list in the cache: dee wrote 30 s ago through the hub (the service lists no room with
    // dee yet), and a group ann has since left.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    ChatRoom dee =
        makeRoom(QString::number(kDee), ChatType::direct, QDateTime::fromMSecsSinceEpoch(now - 30'000), 1);
    ChatRoom left = makeRoom(QString::number(kBensPrivate), ChatType::group,
                             QDateTime::fromMSecsSinceEpoch(now - 10'000), 4);
    ChatRoomsCacheService::instance().write(kAnn, {left, dee});
    ChatRoomsCacheService::resetInstance();

    std::vector<std::vector<qint64>> desiredGroups;
    ChatStore store(servicesWithoutHub(desiredGroups));
    store.hydrateChatRoomsFromCache();
    QCOMPARE(keysOf(store.chatRooms()), (QStringList{"g:103", "d:13"}));

    runTask(store.ensureInitialized());
    QVERIFY(store.isInitialized());

    const QStringList keys = keysOf(store.chatRooms());
    QCOMPARE(keys.first(), QStringLiteral("d:11"));                  // pinned
    QCOMPARE(keys.mid(1, 3), (QStringList{"d:9", "g:101", "d:13"})); // newest first
    QVERIFY(!keys.contains("g:103"));                                // the service no longer lists it
    for (const char* group : {"g:100", "g:102", "g:200", "g:201", "g:210"}) {
        QVERIFY2(keys.contains(QLatin1String(group)), group);
    }
    const ChatRoom* ben = findRoom(store.chatRooms(), "d:9");
    QCOMPARE(ben->lastMessage, std::optional<QString>("are you there"));
    QCOMPARE(ben->unreadCount, 2);
    QCOMPARE(ben->directRelationKind, int(DirectRelationKind::friend_));
    std::vector<qint64> groups = desiredGroups.back();
    std::sort(groups.begin(), groups.end());
    QCOMPARE(groups, (std::vector<qint64>{100, 101, 102, 200, 201, 210}));

    // Labels, friends and requests came with the start.
    store.setChatListFilter(ChatListFilterKind::favorites);
    QCOMPARE(keysOf(store.displayChatRooms()), QStringList{"g:100"});
    QCOMPARE(store.friends()->size(), size_t(2));
    QCOMPARE(store.pendingFriendRequestCount(), 1);

    // The list is written back 400 ms after the last change.
    QVERIFY(store.isCacheWritePending());
    QVERIFY(pumpUntil([&store]() { return !store.isCacheWritePending(); }, 3000));
    ChatRoomsCacheService::resetInstance();
    const std::optional<QList<ChatRoom>> cached = ChatRoomsCacheService::instance().read(kAnn);
    QVERIFY(cached);
    QCOMPARE(keysOf(*cached), keysOf(store.chatRooms()));
}

PELORA_TEST_GUILESS_MAIN(ChatStoreServiceTest)
#include "chat_store_service_test.moc"
