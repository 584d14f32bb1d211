// The chat store's hub events against the local service over real loopback: ann runs the client (REST,
// hub provider, store), ben is a raw hub connection. Messages move rooms and ring once; a second sign-in of
// ann elsewhere signs this one out once; the user's own sign-out ends in time whatever the service does.

#include "app/app_composition.h"
#include "chat_repositories/chat_rig.h"
#include "hub_peer.h"
#include "main/test_registry.h"

#include "call/call_controller.h"
#include "flows/navigation_service.h"
#include "flows/session_logout_service.h"
#include "models/message_model.h"
#include "repositories/chat_local_repository.h"
#include "session/session_revocation.h"
#include "signal/signalr_provider.h"
#include "state/chat_store.h"
#include "support/event_pump.h"
#include "support/log_capture.h"
#include "support/run_task.h"
#include "utils/async/spawn_detached.h"
#include "widgets/app_toast.h"

#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <memory>

// Records what the handlers hand to the local store; clears nothing.
class InboxRecorder final : public ChatLocalRepository {
public:
    QStringList persisted; // "d:9:<id>"
    QCoro::Task<ClearedRooms> reconcileRoomsMessageClearRev(QList<ChatRoom>) override { co_return {}; }
    QCoro::Task<> clearGroupRoomOnDisband(qint64, qint64) override { co_return; }
    QCoro::Task<> clearDirectRoomOnFriendDeleted(qint64, qint64) override { co_return; }
    // The handler's room type and target id go into the entry along with the message id, so a
    // message filed under the wrong room shows up as a wrong key.
    void persistMessage(const ChatMessage& message, ChatType type, qint64 targetId) override {
        persisted << ChatStore::storeRoomKey(QString::number(targetId), type).text() + u':' + message.id;
    }
};

// Runs on real time, unlike the start test: waits are bounded in real milliseconds and messages
// carry the current time. A case starts with a signed-in ann and connects the store, and ben if it
// needs him, on its own.
class ChatStoreHubTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void messagesMoveRoomsAndRingOnce();
    void groupMessageForUnknownGroupTakesListedName();
    void kickedLoginSignsOutUnlessSpared_data();
    void kickedLoginSignsOutUnlessSpared();
    void secondSignInElsewhereSignsOutOnce_data();
    void secondSignInElsewhereSignsOutOnce();
    void ownSignOutEndsInTimeWithoutRenewal_data();
    void ownSignOutEndsInTimeWithoutRenewal();

private:
    void startStore();
    void connectBen();
    bool benSends(bool group, qint64 toId, const QString& clientId, const QString& text);
    // The JSON type is spelled out here because the shorter alias is declared below the class.
    void pushToAnn(const QString& event, const nlohmann::ordered_json& argument);
    const ChatRoom* room(const QString& key) const;

    std::unique_ptr<chattest::Rig> m_rig;
    std::unique_ptr<ChatStore> m_store;
    std::shared_ptr<InboxRecorder> m_local;
    std::unique_ptr<QNetworkAccessManager> m_nam;
    std::unique_ptr<svctest::HubTestClient> m_ben;
    svctest::ClientSession m_benSession;
    // Raised by the sound callbacks of the store, which hold a pointer to this test object.
    int m_friendSounds = 0;
    int m_groupSounds = 0;
};

namespace {

using OJson = nlohmann::ordered_json;

// The id "0" is a placeholder for messages sent by ben; those pushed directly to ann get a number
// of their own, so that the store can tell them apart.
OJson textMessage(qint64 senderId, qint64 toId, const QString& clientId, const QString& text) {
    return OJson{{"id", "0"},
                 {"clientMessageId", clientId.toStdString()},
                 {"text", text.toStdString()},
                 {"timestamp", QDateTime::currentMSecsSinceEpoch()},
                 {"senderId", senderId},
                 {"toId", toId},
                 {"type", "text"}};
}

} // namespace

void ChatStoreHubTest::init() {
    AppComposition::installSessionServices();
    m_rig = std::make_unique<chattest::Rig>();
    // One test object runs all the cases, so the counters have to be set back by hand.
    m_friendSounds = 0;
    m_groupSounds = 0;
    SignalRProvider::resetInstance();
    QVERIFY(m_rig->signIn("ann"));
    m_nam = std::make_unique<QNetworkAccessManager>();
}

// The order matters: ben's connection ends before its network manager, the store stops listening
// before the provider is disconnected and replaced, and the rig that holds the service goes last.
void ChatStoreHubTest::cleanup() {
    m_ben.reset();
    if (m_store) {
        m_store->dispose();
        m_store.reset();
    }
    runTask(SignalRProvider::instance().disconnectSignalR());
    // Lets events queued by the disconnect run while the provider still exists.
    pumpFor(50);
    SignalRProvider::resetInstance();
    ChatLocalRepository::setInstance(nullptr);
    m_nam.reset();
    m_rig.reset();
}

// Builds the store with the application's services, but with a recording repository and counted
// sounds. It returns with the hub connected and the listeners registered, which the cases depend
// on: an event pushed earlier would reach nobody.
void ChatStoreHubTest::startStore() {
    ChatStore::Services s = AppComposition::chatStoreServices();
    m_local = std::make_shared<InboxRecorder>();
    // Assigned before the services are moved into the store; the test keeps its own reference for
    // reading.
    s.localRepository = m_local;
    s.playFriendMessage = [this](bool) -> QCoro::Task<> {
        ++m_friendSounds;
        co_return;
    };
    s.playGroupMessage = [this](bool) -> QCoro::Task<> {
        ++m_groupSounds;
        co_return;
    };
    m_store = std::make_unique<ChatStore>(std::move(s));
    runTask(m_store->ensureInitialized());
    QVERIFY(m_store->isInitialized());
    // Checked here so that a case which later sees no event fails for its own reason and not
    // because of a store that was never subscribed.
    QVERIFY(m_store->hubListenersRegistered());
    QVERIFY(SignalRProvider::instance().isConnected());
    QVERIFY(CallController::instance().isBound());
}

void ChatStoreHubTest::connectBen() {
    hubpeer::connect(m_rig->service, *m_nam, chattest::kBen, m_benSession, m_ben);
}

// The flag selects a group or a private message, and toId is then a group id or a user id.
bool ChatStoreHubTest::benSends(bool group, qint64 toId, const QString& clientId, const QString& text) {
    return hubpeer::sendMessage(*m_ben, m_benSession, group,
                                textMessage(chattest::kBen, toId, clientId, text));
}

void ChatStoreHubTest::pushToAnn(const QString& event, const OJson& argument) {
    // The event takes one argument, wrapped in an array. The result must be 1, as ann has a single
    // hub connection.
    QCOMPARE(m_rig->service.hub().pushEvent(chattest::kAnn, event, OJson::array({argument})), 1);
}

// Null when the room is not in the list. The tests look a room up again after they have pumped
// events, since the list may have changed meanwhile.
const ChatRoom* ChatStoreHubTest::room(const QString& key) const {
    return hubpeer::findRoom(*m_store, key);
}

// Follows one store through four deliveries: a new message, its repeat, ann's own message from
// elsewhere and a message for the open room. The counts build on one another, so the order of the
// steps matters.
void ChatStoreHubTest::messagesMoveRoomsAndRingOnce() {
    CHECKED(startStore());
    CHECKED(connectBen());
    // Created before the first message is sent, so the check at the end covers the log lines of
    // the whole exchange.
    LogCapture logs;
    const qint64 revision = m_store->chatRoomsRevision();

    QVERIFY(benSends(false, chattest::kAnn, QStringLiteral("b-1"), QStringLiteral("secret lunch plans")));
    QVERIFY(pumpUntil([&] { return m_store->chatRoomsRevision() > revision; }, 5000));
    QCOMPARE(ChatStore::storeRoomKey(m_store->chatRooms().first()).text(), QStringLiteral("d:9"));
    const ChatRoom* ben = room("d:9");
    QCOMPARE(ben->lastMessage, std::optional<QString>("secret lunch plans"));
    QCOMPARE(ben->unreadCount, 1);
    QCOMPARE(m_friendSounds, 1);
    // The stored entry supplies the id the service gave the message, which the repeat below needs.
    QCOMPARE(m_local->persisted.size(), 1);
    QVERIFY(m_local->persisted.first().startsWith("d:9:"));

    // The same message delivered again changes nothing.
    const QString id = m_local->persisted.first().section(u':', 2);
    // Same client id as the first delivery, and the service's id in place of "0", so it is the
    // same message by either mark. It is pushed directly because ben's client would send it as a
    // new request.
    OJson again = textMessage(chattest::kBen, chattest::kAnn, QStringLiteral("b-1"), "secret lunch plans");
    again["id"] = id.toLongLong();
    pushToAnn(QStringLiteral("ReceivePrivateMessage"), again);

    // Ann's own message from another device: to the top, no unread, no sound, the room's avatar kept.
    ChatRoom cid = *room("d:11");
    OJson mine = textMessage(chattest::kAnn, chattest::kCid, QStringLiteral("a-9"), "[img]");
    mine["id"] = 9001;
    // For an image the preview comes from the type: the list shows the fixed label awaited below
    // and not the text "[img]".
    mine["type"] = "image";
    // In a direct room the avatar belongs to the other person. On her own message the sender is
    // ann, so taking this one would put her picture on cid's room.
    mine["senderAvatar"] = "https://example.invalid/ann.png";
    pushToAnn(QStringLiteral("ReceivePrivateMessage"), mine);
    QVERIFY(pumpUntil([&] { return room("d:11")->lastMessage == std::optional<QString>("[图片]"); }, 3000));
    // Compared with a copy taken before the push, as the room in the store may have changed since.
    QCOMPARE(room("d:11")->unreadCount, cid.unreadCount);
    QCOMPARE(room("d:11")->avatar, cid.avatar);
    // The hub delivers in order, so the repeated message was handled before this one: it changed nothing.
    QCOMPARE(room("d:9")->unreadCount, 1);
    // Still 1 after two more deliveries: neither the repeat nor ann's own message made a sound.
    QCOMPARE(m_friendSounds, 1);

    // A message for the room on screen: no unread and nothing stored by the list.
    m_store->setActiveRoom(QStringLiteral("9"), ChatType::direct);
    // Remembered as a number, so the check below does not depend on how many messages the earlier
    // steps stored.
    const int stored = m_local->persisted.size();
    QVERIFY(benSends(false, chattest::kAnn, QStringLiteral("b-2"), QStringLiteral("second")));
    QVERIFY(pumpUntil([&] { return room("d:9")->lastMessage == std::optional<QString>("second"); }, 5000));
    // It stood at 1 before the room was opened, so this also shows that the earlier unread is
    // gone.
    QCOMPARE(room("d:9")->unreadCount, 0);
    QCOMPARE(m_local->persisted.size(), stored);

    // Message text must not reach the log.
    QVERIFY(!logs.contains(QStringLiteral("secret lunch plans")));
}

void ChatStoreHubTest::groupMessageForUnknownGroupTakesListedName() {
    CHECKED(startStore());
    CHECKED(connectBen());
    // Taken out of the store alone; the service still lists the group, which is where the name
    // will come from.
    m_store->removeRoom(QString::number(chattest::kBensGroup), ChatType::group);
    QVERIFY(!room("g:101"));
    // Counted after the start has loaded the list, so the difference is what the message caused.
    const int listCalls = m_rig->count(QStringLiteral("/chat/chat-room"));

    QVERIFY(benSends(true, chattest::kBensGroup, QStringLiteral("g-1"), QStringLiteral("hello group")));
    QVERIFY(pumpUntil([&] { return room("g:101") != nullptr; }, 5000));
    QCOMPARE(room("g:101")->lastMessage, std::optional<QString>("hello group"));
    QCOMPARE(room("g:101")->unreadCount, 1);
    // A separate wait, because the room first appears with the message and gets its listed name
    // when the answer to the new list request is in.
    QVERIFY(pumpUntil([&] { return room("g:101")->name == QStringLiteral("Ben's group"); }, 5000));
    // One unknown group costs exactly one extra request for the list.
    QCOMPARE(m_rig->count(QStringLiteral("/chat/chat-room")), listCalls + 1);
    QCOMPARE(m_groupSounds, 1);
}

// The notice spares this session if it names this device as the one to keep, or if it lists nonces
// and ours is not among them. With neither field, or with something that is not a map, the session
// is signed out.
void ChatStoreHubTest::kickedLoginSignsOutUnlessSpared_data() {
    QTest::addColumn<QString>("form");
    QTest::addColumn<bool>("signsOut");
    QTest::newRow("keeps this device") << "keepThisDevice" << false;
    QTest::newRow("other sessions' nonces") << "otherNonces" << false;
    QTest::newRow("own nonce listed") << "ownNonce" << true;
    QTest::newRow("neither field") << "empty" << true;
    QTest::newRow("not a map") << "number" << true;
}

void ChatStoreHubTest::kickedLoginSignsOutUnlessSpared() {
    QFETCH(QString, form);
    QFETCH(bool, signsOut);
    CHECKED(startStore());
    // The spies are set up before the push, or a quick sign-out could be over before they count.
    QSignalSpy toasts(&AppToast::instance(), &AppToast::shown);
    QSignalSpy loginPages(&NavigationService::instance(), &NavigationService::loginPageRequested);

    OJson argument = OJson::object();
    if (form == "keepThisDevice") {
        // Sent in upper case to show that the device is compared without regard to case.
        argument["keepLoginDevice"] =
            StorageProvider::getLoginSessionDevice().value_or(QString()).toUpper().toStdString();
    } else if (form == "otherNonces") {
        // The empty entry must not count as a match for this session.
        argument["kickedSessionNonces"] = {"someone-else", ""};
    } else if (form == "ownNonce") {
        // The other device does not decide the matter alone; the listed nonce names this session.
        // Its leading space shows that entries are trimmed before they are compared.
        argument["keepLoginDevice"] = "desktop:another";
        argument["kickedSessionNonces"] = {
            " " + StorageProvider::getSessionNonce().value_or(QString()).toStdString()};
    } else if (form == "number") {
        argument = 5;
    }
    pushToAnn(QStringLiteral("LoginSessionKicked"), argument);
    if (signsOut) {
        // The request for the login page is the sign to wait for; the state checked below must be
        // in place by then.
        QVERIFY(pumpUntil([&] { return loginPages.count() == 1; }, 5000));
        QCOMPARE(toasts.count(), 1);
        QCOMPARE(toasts.first().first().toString(), QStringLiteral("您的账号已在其他设备登录，请重新登录"));
        QVERIFY(HttpUtil::sessionRevoked());
        QVERIFY(!StorageProvider::getPlayerInfo());
        QVERIFY(m_store->chatRooms().isEmpty());
    } else {
        // A later event on the same hub connection shows the kick was handled: no sign-out began.
        OJson later =
            textMessage(chattest::kBen, chattest::kAnn, QStringLiteral("b-after"), "after the kick");
        // An id not used before in this case, so the message is not dropped as a repeat.
        later["id"] = 9100;
        pushToAnn(QStringLiteral("ReceivePrivateMessage"), later);
        QVERIFY(pumpUntil(
            [&] {
                // The room is tested first because the lookup may give null while events are being
                // pumped.
                return room("d:9") && room("d:9")->lastMessage == std::optional<QString>("after the kick");
            },
            5000));
        QVERIFY(!SessionLogoutService::instance().isRunning());
        QCOMPARE(loginPages.count(), 0);
        QCOMPARE(toasts.count(), 0);
        QVERIFY(!HttpUtil::sessionRevoked());
        QVERIFY(!m_store->chatRooms().isEmpty());
    }
    // Holds for both outcomes: a session ended from elsewhere does not ask the service to log it
    // out.
    QCOMPARE(m_rig->count(QStringLiteral("/login/logout")), 0);
}

void ChatStoreHubTest::secondSignInElsewhereSignsOutOnce_data() {
    QTest::addColumn<bool>("restVerdictLate");
    QTest::newRow("both verdicts at once") << false;
    // The hub's notice signs out first; the REST verdict is handled once that sign-out is over.
    QTest::newRow("REST verdict after the sign-out") << true;
}

// Two triggers, the hub's notice and the REST verdict, report the same event. However they fall in
// time, the user must see one toast and one login page, and the store must end up empty and
// detached.
void ChatStoreHubTest::secondSignInElsewhereSignsOutOnce() {
    QFETCH(bool, restVerdictLate);
    CHECKED(startStore());
    QSignalSpy toasts(&AppToast::instance(), &AppToast::shown);
    QSignalSpy loginPages(&NavigationService::instance(), &NavigationService::loginPageRequested);
    LogCapture logs;
    // Read now because the sign-out erases it, while the log check at the end still needs it.
    const QString nonce = StorageProvider::getSessionNonce().value_or(QString());
    // An empty string is contained in any text, so the log check below would have no meaning
    // without a nonce.
    QVERIFY(!nonce.isEmpty());

    // Ann signs in on another machine; at the same moment the REST API reports the session replaced.
    svctest::ClientSession other;
    // The second machine needs its own handshake, since login calls are sealed with the keys of
    // their session.
    CHECKED(svctest::handshakeOn(*m_nam, m_rig->service.origin(), QStringLiteral("/chatapi"), other));
    const svctest::HttpResult signedIn = svctest::sealedHttpCall(
        *m_nam, m_rig->service.origin(), other, "POST", QStringLiteral("/login/auth"),
        OJson{{"account", "ann"}, {"password", "ann-pw"}, {"loginDevice", "desktop:other-machine"}});
    QCOMPARE(signedIn.status, 200);
    // Started detached, so the test does not wait for it and it can overlap with the sign-out
    // begun by the hub.
    auto restVerdict = [] {
        spawnDetached(
            &SessionRevocation::instance(),
            SessionRevocation::instance().performForcedLogout(QStringLiteral("LoginSessionReplaced")),
            QStringLiteral("[test]"));
    };
    if (!restVerdictLate) {
        // Queued for the next turn of the event loop, which starts in the wait below, so it runs
        // close to the hub's notice.
        QTimer::singleShot(0, restVerdict);
    }

    // Accepts more than one page, so that a second request is reported by the exact comparison
    // below and not as a timeout.
    QVERIFY(pumpUntil([&] { return loginPages.count() >= 1; }, 5000));
    // Settled once the sign-out is over and the store no longer hears the hub: no second trigger can come.
    QVERIFY(pumpUntil(
        [&] { return !SessionLogoutService::instance().isRunning() && !m_store->hubListenersRegistered(); },
        5000));
    if (restVerdictLate) {
        restVerdict();
    }
    // Gives a late second sign-out the chance to show itself before the counts are compared.
    drainEvents();
    QCOMPARE(loginPages.count(), 1);
    QCOMPARE(toasts.count(), 1);
    QCOMPARE(m_rig->count(QStringLiteral("/login/logout")), 0);
    // There is no router in this test, so this line shows that the sign-out did get as far as the
    // navigation.
    QVERIFY(logs.contains(QStringLiteral("[NavigationService] router not ready, skip go(login)")));
    QVERIFY(!logs.contains(nonce));

    // Nothing of ann is left in the store, and it no longer hears the hub.
    QVERIFY(m_store->chatRooms().isEmpty());
    QVERIFY(m_store->friends()->empty());
    QCOMPARE(m_store->currentUserId(), 0);
    QVERIFY(!m_store->hubListenersRegistered());
    QVERIFY(!StorageProvider::getSessionNonce());
    // Reading the refresh token is a task, unlike the nonce, so it has to be run to its end.
    QVERIFY(!runTask(StorageProvider::getRefreshToken()));
}

// The four ways the logout request can go. The last three must not hold the user back or set off a
// renewal of the login.
void ChatStoreHubTest::ownSignOutEndsInTimeWithoutRenewal_data() {
    QTest::addColumn<QString>("service");
    QTest::newRow("answers") << "answers";
    QTest::newRow("401") << "401";
    QTest::newRow("never answers") << "silent";
    QTest::newRow("drops the connection") << "drop";
}

void ChatStoreHubTest::ownSignOutEndsInTimeWithoutRenewal() {
    QFETCH(QString, service);
    CHECKED(startStore());
    const QString logout = chattest::route(QStringLiteral("/login/logout"));
    if (service == "401") {
        m_rig->service.knobs().forceStatus(logout, 401);
    } else if (service == "silent") {
        // The answer would take 20 seconds, well beyond the 5 allowed below, so a sign-out that
        // waited for it would fail.
        m_rig->service.knobs().setDelay(logout, 20'000);
    } else if (service == "drop") {
        m_rig->service.knobs().dropRequests(logout);
    }
    QSignalSpy toasts(&AppToast::instance(), &AppToast::shown);
    // A baseline of the two renewal routes together, since the sign-in may already have used them.
    const int renewals =
        m_rig->count(QStringLiteral("/login/refresh")) + m_rig->count(QStringLiteral("/login/authid"));

    QElapsedTimer elapsed;
    elapsed.start();
    // This call does tell the service, in contrast to the sign-outs forced from elsewhere, and it
    // shows no toast.
    runTask(SessionLogoutService::instance().performForcedLogout(true, std::nullopt, QString()));
    QVERIFY2(elapsed.elapsed() < 5000, qPrintable(QString::number(elapsed.elapsed())));

    // Exactly one request in all four rows: a 401 or a dropped connection is not tried again.
    QCOMPARE(m_rig->count(QStringLiteral("/login/logout")), 1);
    QCOMPARE(m_rig->count(QStringLiteral("/login/refresh")) + m_rig->count(QStringLiteral("/login/authid")),
             renewals);
    QCOMPARE(toasts.count(), 0);
    // Local state is cleared whatever the service answered, so these checks stand outside the
    // row's conditions.
    QVERIFY(HttpUtil::sessionRevoked());
    QVERIFY(m_store->chatRooms().isEmpty());
    QVERIFY(!StorageProvider::getPlayerInfo());
    // The service is known to have ended the session just in the row where it handled the request
    // normally.
    if (service == "answers") {
        QVERIFY(!m_rig->service.logins().activeSession(chattest::kAnn));
    }
    // The knobs are cleared so that the teardown works against a service that answers normally.
    m_rig->service.knobs().clear();
}

PELORA_TEST_GUILESS_MAIN(ChatStoreHubTest)
#include "chat_store_hub_test.moc"
