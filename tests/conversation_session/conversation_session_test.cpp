// One open conversation composed as its screen composes it, against the local service with the user's real
// message store: the ordered start (stored page first, hub events before the first page, a room cleared
// elsewhere wiped first, a temporary peer's profile, an unreachable service), the teardown, paging older
// messages from the scroll position, the after-load pass and a controller shared by two screens.

#include "main/test_registry.h"
#include "session_host.h"

#include "app/app_composition.h"
#include "chat_repositories/chat_world.h"
#include "configs/app_config.h"
#include "conversation/chat_controller_registry.h"
#include "conversation/chat_detail_controller.h"
#include "conversation/chat_detail_media_asset_refresher.h"
#include "conversation/chat_send_message_controller.h"
#include "conversation/chat_signalr_subscription_manager.h"
#include "conversation/modules/chat_detail_user_context.h"
#include "conversation/modules/chat_message_scroll_module.h"
#include "conversation/modules/chat_room_context_module.h"
#include "conversation/session/chat_detail_composer.h"
#include "conversation/session/chat_detail_session.h"
#include "l10n/app_localizations.h"
#include "local/message_local_store.h"
#include "repositories/chat_local_repository.h"
#include "screens/chat/chat_detail_session_scope.h"
#include "screens/chat/widgets/chat_detail_message_list.h"
#include "session/storage_provider.h"
#include "signal/signalr_provider.h"
#include "signal/signalr_scene_reporter.h"
#include "state/chat_store.h"
#include "support/event_pump.h"
#include "support/log_capture.h"
#include "utils/paged_controller.h"

#include <QSignalSpy>
#include <QTest>

using namespace chattest;
using sessiontest::SessionHost;

class ConversationSessionTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void storedPageFirstThenTheServers();
    void roomClearedElsewhereIsWipedBeforeTheFirstPage();
    void temporaryPeerProfileIsFetched();
    void unreachableServiceStillShowsTheStoredPage();
    void closingReleasesAndReportsTheChatList();
    void closedBeforeTheFirstFrameRunsNothing();
    void scrollingNearTheOldestLoadsOnce();
    void frameWorkDiesWithTheConversation();
    void afterLoadPassOnlyAfterANetworkFirstPage();
    void twoScreensShareTheRoomsState();
    void scopeIsFoundThroughTheParents();

private:
    QStringList addFromBen(int count);
    // Opens, starts and closes a screen of ben's room so its page 1 is stored.
    void visitBen();
    static bool startedAndLoaded(SessionHost& host, int count);

    ChatWorld m_world;
};

void ConversationSessionTest::initTestCase() {
    AppLocalizations::setSystemLanguagesForTests(QStringList{QStringLiteral("en")});
}

void ConversationSessionTest::cleanupTestCase() {
    AppLocalizations::setSystemLanguagesForTests(std::nullopt);
}

void ConversationSessionTest::init() {
    QVERIFY(m_world.open());
}

void ConversationSessionTest::cleanup() {
    m_world.close();
}

// Newest first, as a page lists them.
QStringList ConversationSessionTest::addFromBen(int count) {
    QStringList ids;
    for (int i = 0; i < count; ++i) {
        ids.prepend(QString::number(m_world.rig->addMessage(false, kBen, kAnn, QStringLiteral("hello %1").arg(i))));
    }
    return ids;
}

bool ConversationSessionTest::startedAndLoaded(SessionHost& host, int count) {
    host.runFrames();
    return pumpUntil([&] {
        host.runFrames();
        return int(host.session().pagedMessages->items()->size()) >= count;
    });
}

void ConversationSessionTest::visitBen() {
    SessionHost visit(m_world.store.get(), QString::number(kBen), std::nullopt);
    QVERIFY(startedAndLoaded(visit, 1));
    QVERIFY(pumpUntil([&] { return !visit.session().pagedMessages->isLoading(); }));
    runTask(MessageLocalStore::current()->flushWrites());
}

void ConversationSessionTest::storedPageFirstThenTheServers() {
    const QStringList first = addFromBen(3);
    visitBen();
    const QString later = QString::number(m_world.rig->addMessage(false, kBen, kAnn, QStringLiteral("later")));
    m_world.rig->service.knobs().setDelay(route(QStringLiteral("/chat/firend-chat-message")), 300);

    // The order in which the first page was asked for and the hub events attached.
    QStringList order;
    SessionHost host(m_world.store.get(), QString::number(kBen), std::nullopt);
    // The room's timeline may finish a load after this screen is gone: listen only while the screen lives.
    connect(host.session().pagedMessages, &PagedControllerBase::changed, &host.window, [&] {
        if (order.isEmpty()) {
            order << QStringLiteral("page")
                  << (host.session().subscriptionManager->isRegistered() ? QStringLiteral("hub attached before")
                                                                         : QStringLiteral("hub not attached"));
        }
    });
    QCOMPARE(host.list->shown(), ChatDetailMessageList::Shown::emptyHint);
    QVERIFY(startedAndLoaded(host, 3));
    QCOMPARE(order, (QStringList{QStringLiteral("page"), QStringLiteral("hub attached before")}));
    // The stored page at once, the server's newer message once its page arrives.
    QCOMPARE(host.ids(), first);
    QCOMPARE(host.list->shown(), ChatDetailMessageList::Shown::list);
    QCOMPARE(host.list->listView()->count(), 3);
    QVERIFY(pumpUntil([&] { return host.ids().value(0) == later; }));
    QCOMPARE(host.ids(), QStringList{later} + first);
    QCOMPARE(host.list->listView()->count(), 4);
    QCOMPARE(host.userContextChanges, 1);
    QCOMPARE(host.composition->userContext().userId, std::optional<qint64>(kAnn));
    // The room's scene was reported and made the store's active room.
    QVERIFY(pumpUntil([&] { return m_world.store->activeRoomId() == QString::number(kBen); }));
    m_world.rig->service.knobs().clear();
}

void ConversationSessionTest::roomClearedElsewhereIsWipedBeforeTheFirstPage() {
    const QStringList old = addFromBen(3);
    visitBen();
    // Ann cleared the chat on another device: the service's revision moves on, its history is gone.
    localsvc::DirectState& direct = m_world.rig->state().direct(kAnn, kBen);
    direct.messageClearRev = 4;
    direct.clearedThroughMessageId = old.first().toLongLong();

    QStringList everShown;
    SessionHost host(m_world.store.get(), QString::number(kBen), std::nullopt);
    connect(host.session().pagedMessages, &PagedControllerBase::changed, &host.window, [&] {
        for (const ChatMessage& m : *host.session().pagedMessages->items()) {
            everShown << m.id;
        }
    });
    host.runFrames();
    QVERIFY(pumpUntil([&] {
        host.runFrames();
        return host.session().pagedMessages->page() == 1 && !host.session().pagedMessages->isLoading() &&
               host.list->shown() == ChatDetailMessageList::Shown::emptyHint && m_world.store->activeRoomId();
    }));
    pumpUntil([&] { return m_world.rig->count(QStringLiteral("/chat/firend-chat-message")) >= 2; }, 2000);
    QVERIFY(everShown.isEmpty());
    QVERIFY(host.ids().isEmpty());
    QCOMPARE(host.list->emptyHint()->text(), QStringLiteral("No messages yet\nSend a message to start chatting"));
}

void ConversationSessionTest::temporaryPeerProfileIsFetched() {
    // Eve is no friend: her room is a temporary one. She has a picture, so the store's own refresh asks for
    // nothing and every request for her profile is the conversation's.
    constexpr qint64 kEve = 21;
    localsvc::StoredUser eve;
    eve.id = kEve;
    eve.account = QStringLiteral("eve");
    eve.password = testkit::seedPassword(eve.account);
    eve.profile = testkit::seedUser(kEve, eve.account);
    eve.profile["avatar"] = "https://example.invalid/eve.png";
    m_world.rig->state().addUser(eve);
    m_world.rig->addMessage(false, kEve, kAnn, QStringLiteral("hi, we met at the station"));
    runTask(m_world.store->refreshChatRooms());
    const QString profileRoute = QStringLiteral("/players/info/%1").arg(kEve);
    QCOMPARE(m_world.rig->count(profileRoute), 0);
    // The profile's answer is slow: the start goes on to the first page without waiting for it.
    m_world.rig->service.knobs().setDelay(route(profileRoute), 3000);

    SessionHost host(m_world.store.get(), QString::number(kEve), std::nullopt);
    QVERIFY(startedAndLoaded(host, 1));
    QCOMPARE(m_world.rig->count(profileRoute), 1);
    m_world.rig->service.knobs().clear();
}

void ConversationSessionTest::unreachableServiceStillShowsTheStoredPage() {
    const QStringList first = addFromBen(2);
    visitBen();
    // A fresh start of the conversation with the service gone and the hub down.
    runTask(SignalRProvider::instance().disconnectSignalR());
    m_world.store->dispose();
    // The store's start fails as it does offline: the hub cannot be reached.
    auto services = AppComposition::chatStoreServices();
    services.hubBootstrap = []() -> QCoro::Task<> {
        throw std::runtime_error("SignalR unreachable");
        co_return;
    };
    m_world.store = std::make_unique<ChatStore>(services);
    m_world.rig->service.knobs().dropRequests(route(QStringLiteral("/chat/firend-chat-message")));
    AppConfig::setInstance(AppConfig({QStringLiteral("http://127.0.0.1:1")}, QString()));

    LogCapture log;
    SessionHost host(m_world.store.get(), QString::number(kBen), std::nullopt);
    QVERIFY(startedAndLoaded(host, 2));
    QCOMPARE(host.ids(), first);
    QCOMPARE(host.list->listView()->count(), 2);
    QVERIFY(log.contains(QStringLiteral("ensureInitialized: SignalR unreachable")));
}

void ConversationSessionTest::closingReleasesAndReportsTheChatList() {
    addFromBen(1);
    auto host = std::make_unique<SessionHost>(m_world.store.get(), QString::number(kBen), std::nullopt);
    QVERIFY(startedAndLoaded(*host, 1));
    QVERIFY(pumpUntil([&] { return m_world.store->activeRoomId() == QString::number(kBen); }));
    const std::shared_ptr<ChatDetailController> controller = host->session().controller;
    QCOMPARE(ChatControllerRegistry::instance().refCount(ChatType::direct, QString::number(kBen)), 1);
    controller->scheduleMessageAckTimeout(QStringLiteral("c1"), QStringLiteral("local_c1"));

    host->close();
    QCOMPARE(ChatControllerRegistry::instance().refCount(ChatType::direct, QString::number(kBen)), 0);
    QVERIFY(controller->isDisposed());
    QVERIFY(!controller->hasAckTimer(QStringLiteral("c1")));
    QVERIFY(!m_world.store->activeRoomId());
    QVERIFY(!host->session().subscriptionManager->isRegistered());
    QVERIFY(!host->session().hasPage1RefreshSubscription());
    const SignalRSceneReporter::Scene listScene{1, kAnn};
    QVERIFY(pumpUntil([&] { return SignalRProvider::instance().sceneReporter().lastScene() == listScene; }));
    // A stored-user change or a page-1 refresh after the close reaches nothing.
    const int changes = host->userContextChanges;
    StorageProvider::savePlayerInfo(*StorageProvider::getPlayerInfo());
    QCOMPARE(host->userContextChanges, changes);
    const QStringList shown = host->ids();
    ChatRoomPage1Refresh refresh;
    refresh.roomKey = QStringLiteral("direct:%1").arg(kBen);
    ChatMessage late;
    late.id = QStringLiteral("777777");
    late.timestamp = QDateTime::currentDateTime().addSecs(60);
    refresh.page.items = {late};
    Q_EMIT ChatLocalRepository::instance().page1Refreshes(refresh);
    drainEvents();
    QCOMPARE(host->ids(), shown);
}

void ConversationSessionTest::closedBeforeTheFirstFrameRunsNothing() {
    addFromBen(2);
    const int pages = m_world.rig->count(QStringLiteral("/chat/firend-chat-message"));
    const int scenes = m_world.rig->service.hub().invocationCount(QStringLiteral("SubscribeReportScene"));
    m_world.store->setActiveRoom(QStringLiteral("55"), ChatType::direct);
    {
        SessionHost host(m_world.store.get(), QString::number(kBen), std::nullopt);
        QCOMPARE(ChatControllerRegistry::instance().refCount(ChatType::direct, QString::number(kBen)), 1);
        host.close();
        QCOMPARE(ChatControllerRegistry::instance().refCount(ChatType::direct, QString::number(kBen)), 0);
        // The first frame comes after the close: the start finds the session gone and does nothing.
        host.runFrames();
        drainEvents();
        QCOMPARE(host.userContextChanges, 0);
        QVERIFY(!host.session().subscriptionManager->isRegistered());
        QVERIFY(host.ids().isEmpty());
    }
    drainEvents();
    QCOMPARE(m_world.rig->count(QStringLiteral("/chat/firend-chat-message")), pages);
    QCOMPARE(m_world.rig->service.hub().invocationCount(QStringLiteral("SubscribeReportScene")), scenes);
    // Another room's active mark stays.
    QCOMPARE(m_world.store->activeRoomId(), std::optional<QString>(QStringLiteral("55")));
}

void ConversationSessionTest::scrollingNearTheOldestLoadsOnce() {
    addFromBen(45);
    SessionHost host(m_world.store.get(), QString::number(kBen), std::nullopt);
    QVERIFY(startedAndLoaded(host, 20));
    QVERIFY(pumpUntil([&] { return !host.session().pagedMessages->isLoading(); }));
    PagedController<ChatMessage>& list = *host.session().pagedMessages;
    QVERIFY(list.hasMore());

    host.scroll.detach();
    host.scroll.attach(1000);
    host.scroll.setOffsetFromView(700); // 300 px from the oldest: nothing
    QCOMPARE(list.page(), 1);
    host.scroll.setOffsetFromView(800); // within 200 px: the next page
    QCOMPARE(list.page(), 2);
    host.scroll.setOffsetFromView(900); // while it loads: no second load
    QCOMPARE(list.page(), 2);
    QVERIFY(pumpUntil([&] { return list.items()->size() == 40; }));
    QVERIFY(pumpUntil([&] { return !list.isLoadingMore(); }));

    host.scroll.attach(1000);
    host.scroll.setOffsetFromView(950);
    QCOMPARE(list.page(), 3);
    QVERIFY(pumpUntil([&] { return list.items()->size() == 45 && !list.hasMore(); }));
    host.scroll.setOffsetFromView(990);
    QCOMPARE(list.page(), 3);
}

void ConversationSessionTest::frameWorkDiesWithTheConversation() {
    addFromBen(2);
    SessionHost host(m_world.store.get(), QString::number(kBen), std::nullopt);
    QVERIFY(startedAndLoaded(host, 2));
    // A send asks the scroll rules to go to the newest end after the next frame.
    host.composition->scrollModule().scrollToBottom(true);
    QVERIFY(!host.frameCallbacks.empty());
    // The screen's widgets and then its conversation go before that frame, without the screen closing first.
    delete host.scope;
    host.scope = nullptr;
    host.scroll.attach(1000);
    host.scroll.setOffsetFromView(600);
    host.composition.reset();
    // The queued work finds its conversation gone and does nothing.
    host.runFrames();
    QCOMPARE(host.scroll.offset(), 600.0);
    host.disposed = true;
}

void ConversationSessionTest::afterLoadPassOnlyAfterANetworkFirstPage() {
    addFromBen(2);
    const QString id = QString::number(kBen);
    for (const bool stored : {false, true}) {
        SessionHost host(m_world.store.get(), id, std::nullopt);
        // A failed upload of a message that is not listed: the after-load pass drops it.
        host.session().controller->setUploadError(QStringLiteral("local_gone"), QStringLiteral("failed"));
        QVERIFY(startedAndLoaded(host, 2));
        QVERIFY(pumpUntil([&] { return !host.session().pagedMessages->isLoading(); }));
        host.runFrames();
        QCOMPARE(bool(host.session().controller->messageUploadState(QStringLiteral("local_gone"))), stored);
        if (!stored) {
            runTask(MessageLocalStore::current()->flushWrites());
        }
    }
}

void ConversationSessionTest::twoScreensShareTheRoomsState() {
    addFromBen(1);
    const QString id = QString::number(kBen);
    SessionHost first(m_world.store.get(), id, std::nullopt);
    QVERIFY(startedAndLoaded(first, 1));
    QVERIFY(pumpUntil([&] { return !first.session().pagedMessages->isLoading(); }));
    // The second screen takes the list as it stands: emptied and loaded again, it would drop the messages
    // that arrive while its page loads.
    int emptied = 0;
    QObject::connect(first.session().pagedMessages, &PagedControllerBase::changed, &first.window,
                     [&] { emptied += first.session().pagedMessages->items()->empty() ? 1 : 0; });
    SessionHost second(m_world.store.get(), id, std::nullopt);
    QVERIFY(startedAndLoaded(second, 1));
    QVERIFY(pumpUntil([&] { return second.session().mediaAssetRefresher->isRunning(); }));
    QCoreApplication::processEvents();
    QCOMPARE(emptied, 0);
    QCOMPARE(second.ids(), QStringList{first.ids()});
    QCOMPARE(first.session().controller, second.session().controller);
    QCOMPARE(ChatControllerRegistry::instance().refCount(ChatType::direct, id), 2);
    QCOMPARE(first.session().timeline, second.session().timeline);

    // A message sent from the first screen shows its state in the second.
    runTask(first.session().sendController->sendTextMessage([] {}, std::nullopt, QStringLiteral("both see it"),
                                                            [] { return std::optional<QString>(); }));
    QVERIFY(pumpUntil([&] {
        const QString newest = first.ids().value(0);
        const auto ack = second.session().controller->messageAckState(newest);
        return !newest.startsWith(QStringLiteral("local_")) && ack && ack->value() >= MessageAckStatus::delivered;
    }));
    // The room reads its hub events once, through one subscription that both screens share.
    QCOMPARE(first.session().subscriptionManager, second.session().subscriptionManager);
    QVERIFY(second.session().subscriptionManager->isRegistered());

    // The newest screen goes: the older one now takes the room's events.
    second.close();
    QCOMPARE(ChatControllerRegistry::instance().refCount(ChatType::direct, id), 1);
    QVERIFY(!first.session().controller->isDisposed());
    QVERIFY(first.session().subscriptionManager->isRegistered());
    nlohmann::ordered_json message = {{"id", 880001},          {"clientMessageId", "from-ben-1"},
                                      {"senderId", kBen},       {"toId", kAnn},
                                      {"text", "still there"}, {"type", "text"},
                                      {"timestamp", QDateTime::currentMSecsSinceEpoch()}};
    QVERIFY(m_world.rig->service.hub().pushEvent(kAnn, QStringLiteral("ReceivePrivateMessage"),
                                           nlohmann::ordered_json::array({message})) > 0);
    QVERIFY(pumpUntil([&] { return first.ids().value(0) == QStringLiteral("880001"); }));
    QCOMPARE(first.ids().count(QStringLiteral("880001")), 1);

    first.close();
    QCOMPARE(ChatControllerRegistry::instance().refCount(ChatType::direct, id), 0);
    QVERIFY(!first.session().subscriptionManager->isRegistered());
}

void ConversationSessionTest::scopeIsFoundThroughTheParents() {
    SessionHost host(m_world.store.get(), QString::number(kBen), std::nullopt);
    const MessageListView* view = host.list->listView();
    QCOMPARE(ChatDetailSessionScope::of(view).refs().session, &host.session());
    QCOMPARE(ChatDetailSessionScope::maybeOf(view->viewport()), host.scope);
    QWidget outside;
    QVERIFY(!ChatDetailSessionScope::maybeOf(&outside));
    QVERIFY_THROWS_EXCEPTION(std::logic_error, ChatDetailSessionScope::of(&outside));
    ChatDetailSessionScope same(host.scope->refs(), nullptr);
    QVERIFY(!same.updateShouldNotify(*host.scope));
    ChatDetailSessionScope::Refs other = host.scope->refs();
    other.reply = nullptr;
    QVERIFY(ChatDetailSessionScope(other, nullptr).updateShouldNotify(*host.scope));
}

PELORA_TEST_MAIN(ConversationSessionTest)
#include "conversation_session_test.moc"
