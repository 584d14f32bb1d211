// Alice (the seed's ann) opens her chat with bob (ben) through the router as the application does: the stored
// page first, then the service's; her "hello" turns delivered, then read once bob, a hub client of his own,
// reads it; his reply appears; back in selection mode ends the selection and a second back leaves.

#include "app/app_composition.h"
#include "chat_repositories/chat_rig.h"
#include "conversation/chat_detail_controller.h"
#include "conversation/modules/chat_message_multi_select_controller.h"
#include "conversation/session/chat_detail_composer.h"
#include "conversation/session/chat_detail_session.h"
#include "l10n/app_localizations.h"
#include "local/database_connect_native.h"
#include "local/message_local_store.h"
#include "main/test_registry.h"
#include "paths/app_routes.h"
#include "screens/chat/detail/chat_detail_bars.h"
#include "screens/chat/detail/chat_detail_body.h"
#include "screens/chat/detail/chat_detail_screen.h"
#include "signal/signalr_provider.h"
#include "state/app_context.h"
#include "state/chat_store.h"
#include "support/event_pump.h"
#include "support/hub_test_client.h"
#include "support/sample_messages.h"
#include "ui_platform/router/navigator.h"
#include "ui_platform/router/router.h"
#include "utils/paged_controller.h"
#include "utils/text_editing_controller.h"
#include "widgets/chat_input/chat_input_bar.h"

#include <QNetworkAccessManager>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

using namespace chattest;

namespace {

// Bob's own hub connection, as another device of the service would hold it.
struct Peer {
    // Null until connect() gets as far as the socket; call() must not be used before connect() has
    // returned true.
    std::unique_ptr<svctest::HubTestClient> client;
    // Filled by the handshake; its id goes into the socket URL and its keys seal each call, so
    // both must come from the same handshake.
    svctest::ClientSession session;

    // Goes through token, handshake, negotiation and socket in that order, as each step needs what
    // the one before produced, and returns false at the first that fails.
    bool connect(localsvc::LocalService& service, QNetworkAccessManager& nam, qint64 userId) {
        const QString token = service.state().issueToken(userId);
        svctest::handshakeOn(nam, service.origin(), QStringLiteral("/imapi"), session);
        // A failed check inside handshakeOn only returns from that helper, so the failure has to
        // be asked for here before going on with an unusable session.
        if (QTest::currentTestFailed()) {
            return false;
        }
        const svctest::HttpResult negotiated = svctest::httpCall(
            nam, "POST", QUrl(service.hub().hubUrl() + QStringLiteral("/negotiate?negotiateVersion=1")),
            {{"Authorization", "Bearer " + token.toUtf8()}});
        if (negotiated.status != 200) {
            return false;
        }
        const Json answer = negotiated.json();
        client = std::make_unique<svctest::HubTestClient>();
        // The connection token comes from the negotiation answer. The SignalR handshake is looked
        // at only if the socket opened.
        return client->open(svctest::hubSocketUrl(service.hub().hubUrl(), svctest::str(answer["connectionToken"]),
                                                  token, session.id)) &&
               client->handshake().has_value();
    }

    bool call(const QString& method, const Json& arguments) {
        // The envelope is bound to the plain method name while the call goes to the name with Enc:
        // "SubscribeSendReadIndexEnc" is invoked with an envelope sealed for
        // "signalr:SubscribeSendReadIndex".
        const Json sealed = svctest::sealHubEnvelope(session, arguments, QStringLiteral("signalr:") + method);
        const std::string id = client->invoke(method + QStringLiteral("Enc"), Json::array({sealed.dump()}));
        const std::optional<Json> done = client->waitCompletion(id);
        // False both when no completion arrives and when the completion carries an error.
        return done && !done->contains("error");
    }
};

} // namespace

// One long case, because each step builds on the messages and the open screen left by the step
// before.
class ConversationFlowTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void chatWithAPeerOnTheHub();
};

void ConversationFlowTest::initTestCase() {
    // Pins the language so that the interface texts do not depend on the machine running the test;
    // cleanupTestCase lifts it again for the tests that follow.
    AppLocalizations::setSystemLanguagesForTests(QStringList{QStringLiteral("en")});
}

void ConversationFlowTest::cleanupTestCase() {
    AppLocalizations::setSystemLanguagesForTests(std::nullopt);
}

void ConversationFlowTest::chatWithAPeerOnTheHub() {
    // Declared first and so destroyed last, after the message store that uses the directory has
    // been closed.
    QTemporaryDir documents;
    QVERIFY(documents.isValid());
    setDocumentsDirectoryOverride(documents.path());
    AppComposition::installSessionServices();
    SignalRProvider::resetInstance();
    // Held by pointer, like the store and the router below, so that the end of the test can
    // destroy them in a chosen order.
    auto rig = std::make_unique<chattest::Rig>();
    QVERIFY(rig->signIn(QStringLiteral("ann")));
    QVERIFY(runTask(MessageLocalStore::openForUser(kAnn)));
    auto store = std::make_unique<ChatStore>(AppComposition::chatStoreServices());
    runTask(store->ensureInitialized());
    QVERIFY(SignalRProvider::instance().isConnected());

    AppContext context;
    // The context holds plain pointers, so the provider and the store must outlive the router
    // built on it.
    context.signalR = &SignalRProvider::instance();
    context.chatStore = store.get();
    std::unique_ptr<Router> router(AppRoutes::createRouter(&context));
    router->view()->resize(1280, 800);
    router->view()->show();
    const QString bob = QString::number(kBen);
    // The last visible navigator wins, with the root's own page as the fallback when the list is
    // empty. Null means that no conversation is open.
    auto screenOnTop = [&]() -> ChatDetailScreen* {
        QWidget* top = router->view()->topWidget();
        for (Navigator* nav : router->visibleNavigators()) {
            top = nav->topWidget();
        }
        return top ? top->findChild<ChatDetailScreen*>(QStringLiteral("ChatDetailScreen")) : nullptr;
    };
    auto ids = [](ChatDetailScreen* s) {
        QStringList out;
        for (const ChatMessage& m : *s->composition().session().pagedMessages->items()) {
            out << m.id;
        }
        return out;
    };

    // A first visit stores the room's first page.
    const QString stored = QString::number(rig->addMessage(false, kBen, kAnn, QStringLiteral("stored hi")));
    router->go(QStringLiteral("/chat/") + bob + QStringLiteral("?type=direct"));
    QVERIFY(pumpUntil([&] { return screenOnTop() && ids(screenOnTop()) == QStringList{stored}; }));
    router->go(QStringLiteral("/chat"));
    QVERIFY(pumpUntil([&] { return screenOnTop() == nullptr; }));
    // The second visit must find the page on disk; without waiting for the writes it could open on
    // an empty store.
    runTask(MessageLocalStore::current()->flushWrites());

    // The stored page shows before the service's, which brings the newer message.
    const QString newer = QString::number(rig->addMessage(false, kBen, kAnn, QStringLiteral("newer")));
    // Holds back the service's answer so that the stored page can be seen alone. Without the delay
    // both pages could arrive before the first comparison.
    rig->service.knobs().setDelay(chattest::route(QStringLiteral("/chat/firend-chat-message")), 300);
    router->go(QStringLiteral("/chat/") + bob);
    QVERIFY(pumpUntil([&] { return screenOnTop() != nullptr; }));
    ChatDetailScreen* screen = screenOnTop();
    QVERIFY(pumpUntil([&] { return !ids(screen).isEmpty(); }));
    QCOMPARE(ids(screen), QStringList{stored});
    // value(0) gives an empty string for an empty list, so the condition is safe to poll while the
    // page reloads.
    QVERIFY(pumpUntil([&] { return ids(screen).value(0) == newer; }));
    QCOMPARE(ids(screen), (QStringList{newer, stored}));
    rig->service.knobs().clear();
    QCOMPARE(screen->appBar()->titleLabel()->text(), QStringLiteral("Nick ben"));

    // Alice sends "hello" from the composer: delivered once the service takes it.
    screen->inputController()->setText(QStringLiteral("  hello "));
    // The bar learns of the connection through its arguments, so the click waits until they say
    // connected.
    QVERIFY(pumpUntil([&] { return screen->body()->inputBar()->args().isConnected; }));
    screen->body()->inputBar()->sendButton()->click();
    // Searches by text on each call and returns a copy, because the message's id may change while
    // it is being sent. It also shows that the blanks around the typed text were dropped.
    auto hello = [&]() -> std::optional<ChatMessage> {
        for (const ChatMessage& m : *screen->composition().session().pagedMessages->items()) {
            if (m.text == u"hello") {
                return m;
            }
        }
        return std::nullopt;
    };
    // Gives 0 when the controller keeps no state for this id, so a poll can begin before there is
    // one.
    auto ackOf = [&](const QString& id) {
        const auto state = screen->composition().session().controller->messageAckState(id);
        return state ? state->value().code() : 0;
    };
    QVERIFY(pumpUntil([&] {
        const std::optional<ChatMessage> m = hello();
        bool numeric = false;
        // The comma runs the conversion for its flag and then yields the flag. A numeric id is
        // needed because it is sent below as lastReadMessageId.
        return m && (m->id.toLongLong(&numeric), numeric) && ackOf(m->id) == MessageAckStatus::delivered;
    }));
    QVERIFY(screen->inputController()->text().isEmpty());
    const qint64 helloId = hello()->id.toLongLong();

    // Bob reads it on his own connection: read.
    QNetworkAccessManager nam;
    Peer peer;
    QVERIFY(peer.connect(rig->service, nam, kBen));
    QVERIFY(peer.call(QStringLiteral("SubscribeSendReadIndex"),
                      Json::array({{{"toId", kAnn}, {"isGroup", false}, {"lastReadMessageId", helloId}}})));
    QVERIFY(pumpUntil([&] { return ackOf(hello()->id) == MessageAckStatus::read; }));

    // Bob's reply appears.
    QVERIFY(peer.call(QStringLiteral("SubscribeSendPrivateMessage"),
                      Json::array({testkit::hubTextMessage(kBen, kAnn, QStringLiteral("bob-1"),
                                                           QStringLiteral("hi alice"),
                                                           QDateTime::currentMSecsSinceEpoch())})));
    // The list runs from newest to oldest, so the reply has to be at the front.
    QVERIFY(pumpUntil([&] {
        const auto items = screen->composition().session().pagedMessages->items();
        return !items->empty() && items->front().text == u"hi alice";
    }));

    // Back in selection mode ends the selection and stays; a second back leaves the conversation.
    screen->multiSelect().enter(*hello());
    QVERIFY(screen->multiSelect().isSelectionMode());
    // Escape is the back key here. The first press takes effect at once and is checked directly;
    // leaving the page takes event processing, so the second is polled.
    QTest::keyClick(screen, Qt::Key_Escape);
    QVERIFY(!screen->multiSelect().isSelectionMode());
    QCOMPARE(screenOnTop(), screen);
    QTest::keyClick(screen, Qt::Key_Escape);
    // The screen may be gone from here on, so its pointer must not be used again.
    QVERIFY(pumpUntil([&] { return screenOnTop() == nullptr; }));
    QCOMPARE(router->currentLocation(), QStringLiteral("/chat"));

    // Takes things down from the outside in: the peer while its service still runs, then the
    // router before the store its context points to, then the store before the hub connection.
    peer.client.reset();
    router.reset();
    store->dispose();
    store.reset();
    runTask(SignalRProvider::instance().disconnectSignalR());
    // Lets events still queued by the disconnect run while the provider exists.
    drainEvents();
    SignalRProvider::resetInstance();
    // The database is closed before the temporary directory it lies in is removed.
    runTask(MessageLocalStore::close());
    rig.reset();
    setDocumentsDirectoryOverride(QString());
}

PELORA_TEST_MAIN(ConversationFlowTest)
#include "conversation_flow_test.moc"
