// The chat store under a burst of hub messages delivered in one turn of the event loop: the list is told
// once per turn, whatever the burst holds, and no message is lost or counted twice.

#include "main/test_registry.h"
#include "support/fake_chat_services.h"

#include "signal/signalr_client.h"
#include "signal/signalr_provider.h"
#include "state/chat_store.h"
#include "support/event_pump.h"
#include "support/run_task.h"

#include <QSignalSpy>
#include <QTest>

#include <nlohmann/json.hpp>

#include <map>

using RoomList = QList<ChatRoom>;
using OJson = nlohmann::ordered_json;

// Data-driven test: each row lists the steps of a single turn, and the body replays them against a
// newly built store.
class ChatStoreBurstTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void burstIsOneListChange_data();
    void burstIsOneListChange();
};

namespace {

// Private messages below carry this id as toId, and no row uses 5 as a sender, so every message in
// the test comes from someone else.
constexpr qint64 kMe = 5;

// The store's hub handlers, as the store subscribed them.
struct HubHandlers {
    // Keeps one handler per event name. A second subscription to the same event replaces the
    // first, so the count checks in the test show that a handler is there, not how often the store
    // subscribed.
    std::map<QString, SignalREventHandler> byEvent;

    std::function<std::shared_ptr<SignalREventSubscription>(const QString&, const SignalREventHandler&)>
    subscriber() {
        // The lambda captures this, so the HubHandlers object must stay in place while the
        // subscriber is in use. The test declares hub before store, which makes it outlive the
        // store.
        return [this](const QString& event, const SignalREventHandler& handler) {
            byEvent.insert_or_assign(event, handler);
            return std::make_shared<SignalREventSubscription>(event, nullptr);
        };
    }
};

} // namespace

void ChatStoreBurstTest::burstIsOneListChange_data() {
    // Steps of one turn: "d7" a private message from user 7, "g12" a message of group 12 (from user 8),
    // "again" the step before delivered once more, "read7" the user reads user 7's room.
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<int>("changes");
    QTest::addColumn<QStringList>("unread"); // "d:7=40"
    QTest::addColumn<QStringList>("top");    // the list's first keys, in order

    QStringList forty;
    for (int i = 0; i < 40; ++i) {
        forty << QStringLiteral("d7");
    }
    QTest::newRow("one peer's burst") << forty << 1 << QStringList{"d:7=40", "d:8=0"}
                                      << QStringList{"d:7", "g:12", "d:8"};
    // Order follows each room's last step: d8 at index 7, g12 at 5, d7 at 4, d99 at 3. Room 99 is
    // not among the seeded rooms, so its first message has to create it.
    QTest::newRow("a burst across rooms, one of them new")
        << QStringList{"d7", "g12", "d8", "d99", "d7", "g12", "d8", "d8"} << 1
        << QStringList{"d:7=2", "d:8=3", "g:12=2", "d:99=1"} << QStringList{"d:8", "g:12", "d:7", "d:99"};
    // Only steps 0, 2 and 3 build new messages, which gives user 7 two unread and user 8 one.
    QTest::newRow("a repeated delivery counts once")
        << QStringList{"d7", "again", "d8", "d7", "again", "again"} << 1 << QStringList{"d:7=2", "d:8=1"}
        << QStringList{"d:7", "d:8"};
    // Five messages are wiped by the read and three follow it, hence 3 and not 8. The read
    // accounts for the second list change.
    QTest::newRow("read in the middle of the burst")
        << QStringList{"d7", "d7", "d7", "d7", "d7", "read7", "d8", "d7", "d7", "d7"} << 2
        << QStringList{"d:7=3", "d:8=1"} << QStringList{"d:7", "d:8"};
}

void ChatStoreBurstTest::burstIsOneListChange() {
    QFETCH(QStringList, steps);
    QFETCH(int, changes);
    QFETCH(QStringList, unread);
    QFETCH(QStringList, top);

    ChatStoreEnvironment env(kMe);
    FakeChatServices fake;
    // By age the seeded order is g:12, d:8, d:7, so a burst from user 7 has to lift the oldest
    // room to the top.
    fake.rooms.always(okResponse(RoomList{makeRoom("7", ChatType::direct, env.secondsAgo(300)),
                                          makeRoom("8", ChatType::direct, env.secondsAgo(200)),
                                          makeRoom("12", ChatType::group, env.secondsAgo(100))}));
    HubHandlers hub;
    ChatStore::Services services = fake.services();
    services.subscribeHubEvent = hub.subscriber();
    ChatStore store(std::move(services));
    runTask(store.ensureInitialized());
    QVERIFY(store.isInitialized());
    QVERIFY(hub.byEvent.count(QStringLiteral("ReceivePrivateMessage")) == 1);
    QVERIFY(hub.byEvent.count(QStringLiteral("ReceiveGroupMessage")) == 1);
    // Notifications still queued from initialization must be delivered before the spy exists, or
    // they would be counted as part of the burst.
    drainEvents();

    QSignalSpy changed(&store, &ChatStore::changed);
    // Holds the handler tasks without awaiting them, so the loop does not return to the event loop
    // between deliveries.
    std::vector<QCoro::Task<>> handling;
    OJson last;
    QString lastEvent;
    const qint64 startMs = env.now() - 10'000;
    for (int i = 0; i < steps.size(); ++i) {
        const QString step = steps.at(i);
        if (step == QStringLiteral("read7")) {
            store.markRoomRead(QStringLiteral("7"), ChatType::direct);
            continue;
        }
        // A repeat leaves last and lastEvent untouched, so the same id and clientMessageId go out
        // again. A row must not start with "again": lastEvent would be empty and at() would throw.
        if (step != QStringLiteral("again")) {
            const bool group = step.startsWith(u'g');
            const qint64 target = step.mid(1).toLongLong();
            // Ids come from the step index and are unique within a row: step 3 gives id "1003",
            // "c-3" and a timestamp 30 ms after startMs.
            last = OJson{{"id", std::to_string(1000 + i)},
                         {"clientMessageId", "c-" + std::to_string(i)},
                         {"text", "message " + std::to_string(i)},
                         {"timestamp", startMs + i * 10},
                         {"senderId", group ? 8 : target},
                         {"toId", group ? target : kMe},
                         {"type", "text"}};
            lastEvent = group ? QStringLiteral("ReceiveGroupMessage") : QStringLiteral("ReceivePrivateMessage");
        }
        handling.push_back(hub.byEvent.at(lastEvent).async()(last));
    }
    // The turn ends here, after the whole burst has been handed over.
    drainEvents();

    QCOMPARE(changed.count(), changes);
    for (const QString& expected : unread) {
        const QString key = expected.section(u'=', 0, 0);
        const ChatRoom* room = findRoom(store.chatRooms(), key);
        QVERIFY2(room, qPrintable(key));
        QCOMPARE(QStringLiteral("%1=%2").arg(key).arg(room->unreadCount), expected);
    }
    QCOMPARE(keysOf(store.chatRooms()).mid(0, top.size()), top);
    // Every room once, whatever the burst brought.
    const QStringList keys = keysOf(store.chatRooms());
    QCOMPARE(QSet<QString>(keys.begin(), keys.end()).size(), keys.size());
}

PELORA_TEST_GUILESS_MAIN(ChatStoreBurstTest)
#include "chat_store_burst_test.moc"
