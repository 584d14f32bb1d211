// The chat store's hub wiring across an offline start, and the time a live message is stored with, against
// the local service on the manual clock: ann runs the client (REST, hub provider, store), ben is a raw hub
// connection.

#include "app/app_composition.h"
#include "chat_repositories/chat_rig.h"
#include "hub_peer.h"
#include "main/test_registry.h"

#include "call/call_controller.h"
#include "call/group_voice_controller.h"
#include "models/message_model.h"
#include "repositories/chat_local_repository.h"
#include "signal/signalr_provider.h"
#include "state/chat_store.h"
#include "support/clock_drive.h"
#include "support/event_pump.h"
#include "support/run_task.h"
#include "support/shared_metatypes.h"

#include <QNetworkAccessManager>
#include <QTest>

#include <memory>

namespace {

using OJson = nlohmann::ordered_json;

// The manual clock's start: 2026-03-01 12:00 UTC.
constexpr qint64 kStartMs = 1'772'366'400'000;

// A text message dated 5 seconds before the manual clock's start, so its own time can be told from
// the time of receipt. Callers that push it straight to ann replace the id "0" themselves.
OJson startTextMessage(qint64 senderId, qint64 toId, const QString& clientId, const QString& text) {
    return OJson{{"id", "0"},
                 {"clientMessageId", clientId.toStdString()},
                 {"text", text.toStdString()},
                 {"timestamp", kStartMs - 5'000},
                 {"senderId", senderId},
                 {"toId", toId},
                 {"type", "text"}};
}

} // namespace

// Keeps what the handlers hand to the local store.
class InboxKeeper final : public ChatLocalRepository {
public:
    // Whole messages are kept, not just ids, because the time test compares their timestamps and
    // writes them out again.
    QList<ChatMessage> persisted;
    // Reports no cleared rooms and finishes at once, so the store's start does not wait on local
    // storage.
    QCoro::Task<ClearedRooms> reconcileRoomsMessageClearRev(QList<ChatRoom>) override { co_return {}; }
    QCoro::Task<> clearGroupRoomOnDisband(qint64, qint64) override { co_return; }
    QCoro::Task<> clearDirectRoomOnFriendDeleted(qint64, qint64) override { co_return; }
    void persistMessage(const ChatMessage& message, ChatType, qint64) override { persisted << message; }
};

// A case creates the store itself instead of leaving it to init(), because the offline case must
// break the service before the store first asks for the hub.
class ChatStoreHubStartTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void offlineStartHearsTheHubOnceConnected_data();
    void offlineStartHearsTheHubOnceConnected();
    void liveMessageIsStoredWithTheTimeTheListShows_data();
    void liveMessageIsStoredWithTheTimeTheListShows();

private:
    // A failed check in a helper returns from the helper alone, which is why the tests call this
    // and connectBen() through CHECKED.
    void makeStore();
    void connectBen();
    bool benSends(qint64 toId, const QString& clientId, const QString& text);
    // Moves the manual clock in half-second steps until `condition` holds.
    bool advanceUntil(const std::function<bool()>& condition);
    const ChatRoom* room(const QString& key) const;

    std::unique_ptr<chattest::Rig> m_rig;
    std::unique_ptr<ChatStore> m_store;
    // Shared with the store's services, so the test can read what the store handed over.
    std::shared_ptr<InboxKeeper> m_local;
    std::unique_ptr<QNetworkAccessManager> m_nam;
    std::unique_ptr<svctest::HubTestClient> m_ben;
    svctest::ClientSession m_benSession;
};

// The hub provider is a process-wide singleton; it is reset before the sign-in so that no
// connection of an earlier case is carried along.
void ChatStoreHubStartTest::init() {
    AppComposition::installSessionServices();
    testkit::LocalServiceFixture::Options options;
    options.manualClockAtMs = kStartMs;
    m_rig = std::make_unique<chattest::Rig>(options);
    SignalRProvider::resetInstance();
    QVERIFY(m_rig->signIn("ann"));
    m_nam = std::make_unique<QNetworkAccessManager>();
}

// Takes things down from the outside in: ben's connection goes before the network manager it was
// made with, the store before the provider it listens to, and the rig with the service last. The
// store is checked because a case can fail before it has made one.
void ChatStoreHubStartTest::cleanup() {
    m_ben.reset();
    if (m_store) {
        m_store->dispose();
        m_store.reset();
    }
    runTask(SignalRProvider::instance().disconnectSignalR());
    // Gives events still queued by the disconnect a chance to run before the provider is replaced.
    pumpFor(50);
    SignalRProvider::resetInstance();
    // Process-wide: the next case starts unbound.
    runTask(CallController::instance().resetForLogout());
    runTask(GroupVoiceController::instance().resetForLogout());
    ChatLocalRepository::setInstance(nullptr);
    m_nam.reset();
    m_rig.reset();
}

// Uses the application's own services and replaces three of them: the local repository by the
// recorder and the two sounds by tasks that do nothing. Initialization must succeed even when the
// hub cannot be reached, as the offline case relies on it.
void ChatStoreHubStartTest::makeStore() {
    ChatStore::Services s = AppComposition::chatStoreServices();
    m_local = std::make_shared<InboxKeeper>();
    s.localRepository = m_local;
    // The co_return makes the lambda a coroutine, which is what lets it return a finished task.
    s.playFriendMessage = [](bool) -> QCoro::Task<> { co_return; };
    s.playGroupMessage = [](bool) -> QCoro::Task<> { co_return; };
    m_store = std::make_unique<ChatStore>(std::move(s));
    runTask(m_store->ensureInitialized());
    QVERIFY(m_store->isInitialized());
}

void ChatStoreHubStartTest::connectBen() {
    hubpeer::connect(m_rig->service, *m_nam, chattest::kBen, m_benSession, m_ben);
}

bool ChatStoreHubStartTest::benSends(qint64 toId, const QString& clientId, const QString& text) {
    return hubpeer::sendMessage(*m_ben, m_benSession, false,
                                startTextMessage(chattest::kBen, toId, clientId, text));
}

// At most 60,000 ms of manual time in steps of 500 ms, so 120 steps before it gives up.
bool ChatStoreHubStartTest::advanceUntil(const std::function<bool()>& condition) {
    return driveClockUntil(m_rig->clock(), condition, {.stepMs = 500, .maxAdvanceMs = 60'000, .pumpMs = 60});
}

// Null when the store has no such room; callers test for that before they read a field.
const ChatRoom* ChatStoreHubStartTest::room(const QString& key) const {
    return hubpeer::findRoom(*m_store, key);
}

// Two ways to start without a hub: the dispatch request is answered but gives no address, or the
// request itself is dropped.
void ChatStoreHubStartTest::offlineStartHearsTheHubOnceConnected_data() {
    QTest::addColumn<QString>("outage");
    QTest::newRow("no hub address") << "address";
    QTest::newRow("dispatch unreachable") << "network";
}

void ChatStoreHubStartTest::offlineStartHearsTheHubOnceConnected() {
    QFETCH(QString, outage);
    localsvc::LocalService& service = m_rig->service;
    const QString dispatch = chattest::route(QStringLiteral("/home/imDispatch"));
    if (outage == "address") {
        service.hub().setDispatchUrl(QString());
    } else {
        service.knobs().dropRequests(dispatch);
    }
    SignalRProvider& provider = SignalRProvider::instance();

    // The outage has to be in place by now, since initializing the store is what sends the
    // dispatch request.
    CHECKED(makeStore());
    // Shows that the start did try the dispatch, so the unbound state checked below follows from a
    // failed attempt.
    QVERIFY(m_rig->count(QStringLiteral("/home/imDispatch")) >= 1);
    QVERIFY(!provider.isInitialized());
    QVERIFY(!m_store->hubListenersRegistered());
    QVERIFY(!CallController::instance().isBound());
    QVERIFY(!GroupVoiceController::instance().isBound());

    // The hub comes back; the dispatch retry connects, and the store and the controllers subscribe then.
    service.hub().clearKnobs();
    // Both sets of knobs are cleared whichever row runs, so the recovery is the same for the two
    // outages.
    service.knobs().clear();
    // The retry waits on the manual clock, so pumping events alone would not bring it about.
    QVERIFY(advanceUntil([&] { return provider.isConnected(); }));
    QVERIFY(pumpUntil([&] { return m_store->hubListenersRegistered(); }, 2000));
    QVERIFY(CallController::instance().isBound());
    QVERIFY(GroupVoiceController::instance().isBound());

    CHECKED(connectBen());
    // Read before ben sends, so that a higher value afterwards belongs to his message.
    const qint64 revision = m_store->chatRoomsRevision();
    QVERIFY(benSends(chattest::kAnn, QStringLiteral("b-1"), QStringLiteral("back online")));
    QVERIFY(pumpUntil([&] { return m_store->chatRoomsRevision() > revision && room("d:9"); }, 5000));
    QVERIFY(pumpUntil([&] { return room("d:9")->lastMessage == std::optional<QString>("back online"); }));
    QCOMPARE(ChatStore::storeRoomKey(m_store->chatRooms().first()).text(), QStringLiteral("d:9"));
    // One message sent, one stored: subscribing late must not deliver it twice.
    QCOMPARE(m_local->persisted.size(), 1);
}

// A null timestamp and an expected 0 are markers for the test body. The 0 cannot clash with a real
// expectation, as the other rows expect times close to the clock's start, such as
// 1,772,366,340,000 for 60 seconds before it.
void ChatStoreHubStartTest::liveMessageIsStoredWithTheTimeTheListShows_data() {
    QTest::addColumn<OJson>("timestamp");   // null: no such key
    QTest::addColumn<qint64>("expectedMs"); // 0: the receipt time
    QTest::newRow("missing") << OJson() << qint64(0);
    QTest::newRow("unreadable text") << OJson("soon") << qint64(0);
    QTest::newRow("zero") << OJson(0) << qint64(0);
    QTest::newRow("epoch milliseconds") << OJson(kStartMs - 60'000) << kStartMs - 60'000;
    QTest::newRow("milliseconds as text") << OJson(std::to_string(kStartMs - 90'000)) << kStartMs - 90'000;
}

void ChatStoreHubStartTest::liveMessageIsStoredWithTheTimeTheListShows() {
    QFETCH(OJson, timestamp);
    QFETCH(qint64, expectedMs);
    CHECKED(makeStore());
    QVERIFY(SignalRProvider::instance().isConnected());
    QVERIFY(m_store->hubListenersRegistered());

    // Received a little after the start, so the receipt time is not the clock's start (less than a ping
    // interval, so the connection needs no traffic meanwhile).
    m_rig->clock().advance(7'000);
    const qint64 receivedMs = m_rig->clock().nowMs();
    // Rows marked 0 expect the receipt time, 7,000 ms after the start when the clock has moved by
    // the advance alone. That differs from the times the other rows send.
    const qint64 wantMs = expectedMs != 0 ? expectedMs : receivedMs;

    OJson message =
        startTextMessage(chattest::kBen, chattest::kAnn, QStringLiteral("b-7"), "what time is it");
    message["id"] = 9107;
    // Removed first, so that the "missing" row really has no such key and does not fall back on
    // the helper's time of 5 seconds before the start.
    message.erase("timestamp");
    if (!timestamp.is_null()) {
        message["timestamp"] = timestamp;
    }
    // Pushed from the service itself, because ben's client would go through the normal send and
    // could not carry these odd timestamps unchanged. The result of 1 means that one connection of
    // ann was reached.
    QCOMPARE(m_rig->service.hub().pushEvent(chattest::kAnn, QStringLiteral("ReceivePrivateMessage"),
                                            OJson::array({message})),
             1);
    QVERIFY(pumpUntil([&] { return m_local->persisted.size() == 1; }, 5000));

    const ChatMessage stored = m_local->persisted.first();
    // Sent as the number 9107, kept as text.
    QCOMPARE(stored.id, QStringLiteral("9107"));
    QCOMPARE(stored.timestamp.toMSecsSinceEpoch(), wantMs);
    // A room without a time yields an invalid QDateTime here, so the comparison fails instead of
    // reading an empty optional.
    QCOMPARE(room("d:9")->lastMessageTime.value_or(QDateTime()).toMSecsSinceEpoch(), wantMs);
    // What the local store keeps is the written form; read again it gives the same time.
    const ChatMessage reread = ChatMessage::fromJson(stored.toJson(), chattest::kAnn);
    QCOMPARE(reread.timestamp.toMSecsSinceEpoch(), wantMs);
}

PELORA_TEST_GUILESS_MAIN(ChatStoreHubStartTest)
#include "chat_store_hub_start_test.moc"
