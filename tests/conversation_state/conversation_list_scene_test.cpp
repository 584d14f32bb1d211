// The open conversation's list against the local service with the user's real message store: page 1 from
// the store at once and the server's merged after, the upsert rules, clears, and the scene report.

#include "chat_repositories/chat_world.h"
#include "conversation/chat_detail_controller.h"
#include "conversation/modules/chat_message_list_module.h"
#include "conversation/modules/chat_room_context_module.h"
#include "conversation/modules/chat_scene_report_module.h"
#include "conversation/modules/chat_signalr_ready_module.h"
#include "conversation/room_timeline.h"
#include "l10n/app_localizations.h"
#include "local/message_local_store.h"
#include "main/test_registry.h"
#include "repositories/chat_local_repository.h"
#include "signal/signalr_provider.h"
#include "signal/signalr_scene_reporter.h"
#include "state/chat_store.h"
#include "support/event_pump.h"
#include "support/io_barrier.h"
#include "support/log_capture.h"
#include "utils/paged_controller.h"

#include <QSignalSpy>
#include <QTest>

using namespace chattest;

namespace {

// One conversation screen's list: the room context, the room's controller, the paged list and the module.
struct Screen {
    // Declared first, so it is destroyed last: the module below is built from this context and
    // from the timeline and must go before both.
    ChatRoomContextModule context;
    // The timeline wraps a new controller. The next member reads that same controller back from
    // it, so these two must keep this order.
    std::shared_ptr<RoomTimeline> timeline = RoomTimeline::create(ChatDetailController::create());
    std::shared_ptr<ChatDetailController> controller = timeline->sharedState();
    ChatMessageListModuleBridge bridge;
    // A reference into the timeline, valid as long as the timeline member holds it. Tests load
    // pages and read the rows through it.
    PagedController<ChatMessage>& list = timeline->messages();
    // Created in the constructor body, after the loader and hooks exist. It is also the receiver
    // of the signal connections below, so they end when it is destroyed.
    std::unique_ptr<ChatMessageListModule> module;
    // Read through the isActive hook at each call, so a test can close the screen midway by
    // setting it to false.
    bool active = true;
    int readIndexRequests = 0;
    int afterUpserts = 0;
    // Latched: once a change signal arrives while the list is loading it stays true, so a short
    // loading state cannot slip past a test that looks later.
    bool loadingSeen = false;

    // The loader goes through the bridge because the module does not exist yet. The module is then
    // built and handed to the bridge, and no page may be loaded before that. The lambdas keep this
    // object's address, so a Screen has to stay where it was constructed.
    Screen(ChatStore* store, qint64 id, ChatType type)
        : context(QString::number(id), ChatRoomContextModule::AvatarUrlResolver(), type) {
        timeline->setLoader(this, [this](int page, int size, std::function<void()> started) {
            return bridge.fetchChatMessages(page, size, std::move(started));
        });
        ChatMessageListModule::Hooks hooks;
        hooks.store = [store] { return store; };
        hooks.l10n = []() -> const AppLocalizations& { return AppLocalizations::current(); };
        // The user is kAnn in all of these tests. Messages added from kBen are therefore the
        // peer's.
        hooks.currentUserId = [] { return std::optional<qint64>(kAnn); };
        hooks.isActive = [this] { return active; };
        hooks.afterUpsert = [this](const ChatMessage&) { ++afterUpserts; };
        hooks.scheduleReadIndex = [this] { ++readIndexRequests; };
        module = std::make_unique<ChatMessageListModule>(context, timeline, ChatLocalRepository::sharedInstance(),
                                                         hooks);
        bridge.setModule(module.get());
        // The repository is shared by all screens, so each open Screen hears the refreshes of
        // every room and the module must pick its own by room key. With the module as receiver, an
        // earlier Screen in a closed block no longer reacts.
        QObject::connect(&ChatLocalRepository::instance(), &ChatLocalRepository::page1Refreshes, module.get(),
                         &ChatMessageListModule::onPage1RemoteRefresh);
        QObject::connect(&list, &PagedControllerBase::changed, module.get(), [this] {
            loadingSeen = loadingSeen || list.isLoading();
        });
        context.bindFromStore(*store, AppLocalizations::current());
    }
    // The timeline is disposed while the module, the bridge and the context still exist, since
    // members are destroyed after this body has run.
    ~Screen() { timeline->dispose(); }

    // Ids in list order, which is newest first. Most tests compare this whole list, so order,
    // duplicates and missing rows are checked together.
    QStringList ids() const {
        QStringList out;
        for (const ChatMessage& m : *list.items()) {
            out << m.id;
        }
        return out;
    }
};

// A message of the user's own. The id tells an unsent message ("local_a") from a server copy
// ("501"), while the client id is what ties the two together. The time is the real clock's, not
// the service's.
ChatMessage own(const QString& id, const QString& clientId, bool isRead = false) {
    ChatMessage m;
    m.id = id;
    m.clientMessageId = clientId;
    m.isMe = true;
    m.isRead = isRead;
    m.text = QStringLiteral("mine");
    m.timestamp = QDateTime::currentDateTime();
    return m;
}

} // namespace

// QtTest calls init before and cleanup after each test function, so each one opens and closes the
// world for itself. Delays set on the service are cleared by the tests that would otherwise carry
// them on.
class ConversationListSceneTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void pageOneFromTheStoreThenTheServerMerged();
    void pageOneLandsOverWhatArrivedWhileItLoaded();
    void refreshForAnotherRoomOrAfterOlderPagesIsIgnored();
    void olderPagesSkipShownIds();
    void emptyFreshPageEmptiesOnlyOnANewerClear();
    void emptyPageLearnsTheClearFromARoomListAfterIt();
    void reloadAfterGroupClear();
    void upsertRules();
    void hydrateAckFromPages();

    void groupSceneReport();
    void unnumberedRoomIsMadeActiveButNotReported();
    void leavingOfflineRecordsTheListScene();

private:
    QStringList storeServerMessages(qint64 peer, int count);
    // The false marks a direct message. Group messages are added with true and the group's id as
    // the target, as in the group clear test.
    qint64 addDirect(qint64 from, qint64 to, const QString& text) { return m_world.rig->addMessage(false, from, to, text); }
    static QStringList storedIds(const QString& roomKey);
    std::unique_ptr<ChatSceneReportModule> sceneModule(ChatRoomContextModule& context, int* afterReports);

    ChatWorld m_world;
};

void ConversationListSceneTest::init() {
    // When a check fails in init, QtTest skips the test function, so no test runs on a world that
    // did not open.
    QVERIFY(m_world.open());
}

void ConversationListSceneTest::cleanup() {
    m_world.close();
}

// Reads what is really in the local store, not what the list shows. It covers the newest 50 rows
// of one room and gives an empty list when there is no page.
QStringList ConversationListSceneTest::storedIds(const QString& roomKey) {
    const auto store = MessageLocalStore::current();
    // Writes are queued, so the pending ones have to finish before the read. Without this a row
    // just written or removed could still show its old state.
    runTask(store->flushWrites());
    QStringList ids;
    if (const auto page = runTask(store->fetchPage(kAnn, 1, 50, roomKey))) {
        for (const ChatMessage& m : page->items) {
            ids << m.id;
        }
    }
    return ids;
}

// Messages from the peer, newest first as a page lists them.
QStringList ConversationListSceneTest::storeServerMessages(qint64 peer, int count) {
    QStringList ids;
    for (int i = 0; i < count; ++i) {
        // Prepending puts each later message in front: a count of 3 gives the ids of "hello 2",
        // "hello 1", "hello 0".
        ids.prepend(QString::number(addDirect(peer, kAnn, QStringLiteral("hello %1").arg(i))));
    }
    return ids;
}

void ConversationListSceneTest::pageOneFromTheStoreThenTheServerMerged() {
    const QStringList first = storeServerMessages(kBen, 3);
    {
        // A first visit stores the server's page.
        Screen visit(m_world.store.get(), kBen, ChatType::direct);
        // The visit ends with its block, before the next message is added, so the store keeps just
        // these three and that Screen takes no further part.
        runTask(visit.list.loadInitial());
        QCOMPARE(visit.ids(), first);
    }
    // Known to the service but not to the store, so its appearance in the list proves that the
    // server's page was merged.
    const QString later = QString::number(addDirect(kBen, kAnn, QStringLiteral("later")));
    const QString route = Rig::route(QStringLiteral("/chat/firend-chat-message"));
    // Holds the server's page back for 200 ms, long enough to check the stored page and to place
    // two upserts before it lands.
    m_world.rig->service.knobs().setDelay(route, 200);

    Screen screen(m_world.store.get(), kBen, ChatType::direct);
    // The spy is set up before the load, since the load starts the remote refresh and an early
    // signal would be missed.
    QSignalSpy refreshes(&ChatLocalRepository::instance(), &ChatLocalRepository::page1Refreshes);
    runTask(screen.list.loadInitial());
    QCOMPARE(screen.ids(), first); // the stored page, at once
    // No change signal showed the list as loading: with a stored page the user gets the rows
    // without a loading state in between.
    QVERIFY(!screen.loadingSeen);

    // While the server's page is on its way: the user sends, and a hub message newer than the page arrives.
    screen.module->upsertMessage(own(QStringLiteral("local_c9"), QStringLiteral("c9")));
    ChatMessage fromHub;
    fromHub.id = QStringLiteral("99999");
    // Five seconds ahead, so by time this message is newer than anything on the server's page.
    fromHub.timestamp = QDateTime::currentDateTime().addSecs(5);
    screen.module->upsertMessage(fromHub);
    // Taken after the two upserts, which may ask for a read index themselves. The check at the end
    // then counts the merge's single request.
    const int readBefore = screen.readIndexRequests;

    // The signal tells that the fresh page is there, while the merge may still be under way. The
    // list is therefore polled below and not compared at once.
    QVERIFY(refreshes.wait(5000));
    // What is still being sent stays newest, whatever the client's clock says against the server's times.
    QTRY_COMPARE_WITH_TIMEOUT(
        screen.ids(), (QStringList{QStringLiteral("local_c9"), QStringLiteral("99999"), later} + first),
        5000);
    QTRY_COMPARE_WITH_TIMEOUT(screen.readIndexRequests, readBefore + 1, 5000);
    m_world.rig->service.knobs().clear();
}

void ConversationListSceneTest::pageOneLandsOverWhatArrivedWhileItLoaded() {
    const QStringList page = storeServerMessages(kBen, 2);
    m_world.rig->service.knobs().setDelay(Rig::route(QStringLiteral("/chat/firend-chat-message")), 300);
    Screen screen(m_world.store.get(), kBen, ChatType::direct);
    bool loaded = false;
    // A coroutine lambda keeps its captures in the lambda object, not in the coroutine frame, so
    // it needs a name and must outlive both tasks started from it.
    auto load = [&]() -> QCoro::Task<> {
        co_await screen.timeline->loadFirstPage();
        loaded = true;
    };
    // The task runs up to its first wait straight away. When this line returns the request is on
    // its way, held for 300 ms, and the upserts below land in the middle of it.
    QCoro::Task<> loading = load();
    // Nothing stored: the server's page is on its way when the user sends and the hub brings a message.
    screen.module->upsertMessage(own(QStringLiteral("local_c7"), QStringLiteral("c7")));
    ChatMessage fromHub;
    fromHub.id = QStringLiteral("99998");
    fromHub.timestamp = QDateTime::currentDateTime().addSecs(5);
    screen.module->upsertMessage(fromHub);
    QVERIFY(pumpUntil([&] { return loaded; }));
    QTRY_COMPARE_WITH_TIMEOUT(
        screen.ids(), (QStringList{QStringLiteral("local_c7"), QStringLiteral("99998")} + page), 5000);

    // A second screen of the room refreshes page 1 over the shown list: never emptied, nothing lost.
    int emptied = 0;
    QObject::connect(&screen.list, &PagedControllerBase::changed, screen.module.get(),
                     [&] { emptied += screen.list.items()->empty() ? 1 : 0; });
    fromHub.id = QStringLiteral("99999");
    // One second newer than the first hub message, so it has to be placed above that one and still
    // beneath the pending send.
    fromHub.timestamp = fromHub.timestamp.addSecs(1);
    // The flag is shared by both loads and must be lowered again, or the wait below would end at
    // once.
    loaded = false;
    QCoro::Task<> again = load();
    screen.module->upsertMessage(fromHub);
    QVERIFY(pumpUntil([&] { return loaded; }));
    QCOMPARE(emptied, 0);
    QCOMPARE(screen.ids().mid(0, 3),
             (QStringList{QStringLiteral("local_c7"), QStringLiteral("99999"), QStringLiteral("99998")}));
    m_world.rig->service.knobs().clear();
}

void ConversationListSceneTest::refreshForAnotherRoomOrAfterOlderPagesIsIgnored() {
    // 25 messages make one full page of 20 and a second page of 5.
    storeServerMessages(kBen, 25);
    Screen screen(m_world.store.get(), kBen, ChatType::direct);
    runTask(screen.list.loadInitial());
    const QStringList shown = screen.ids();
    PagedListResponse<ChatMessage> page;
    // An id the service does not know: if either refresh were applied, 777 would show up in the
    // list.
    page.items.push_back(own(QStringLiteral("777"), QStringLiteral("x")));

    // The open room is direct:9, so a page for direct:11 has to be dropped by its key alone.
    screen.module->onPage1RemoteRefresh(ChatRoomPage1Refresh{QStringLiteral("direct:11"), page});
    // Gives a fetch or merge started by mistake time to finish. Comparing at once would pass
    // before any damage could show.
    QVERIFY(settleRequests());
    QCOMPARE(screen.ids(), shown);

    runTask(screen.list.loadNext());
    QCOMPARE(screen.list.page(), 2);
    const QStringList both = screen.ids();
    // 20 rows from page 1 and 5 from page 2.
    QCOMPARE(both.size(), 25);
    // The right room this time, but the list already holds page 2. Putting a fresh page 1 under it
    // could disturb the older rows, so the refresh is ignored.
    screen.module->onPage1RemoteRefresh(ChatRoomPage1Refresh{screen.context.currentRoomKey(), page});
    QVERIFY(settleRequests());
    QCOMPARE(screen.ids(), both);
}

void ConversationListSceneTest::olderPagesSkipShownIds() {
    storeServerMessages(kBen, 30);
    Screen screen(m_world.store.get(), kBen, ChatType::direct);
    runTask(screen.list.loadInitial());
    QCOMPARE(screen.ids().size(), 20);
    // Two new messages shift every server page by two: page 2 now repeats the two oldest shown ids.
    addDirect(kBen, kAnn, QStringLiteral("n1"));
    addDirect(kBen, kAnn, QStringLiteral("n2"));
    // With 32 messages, page 2 covers positions 21 to 32, which is 12 rows. Two of them are
    // already shown, so 10 are added and 20 + 10 gives 30. The two new messages sit on page 1,
    // which is not loaded again.
    runTask(screen.list.loadNext());
    const QStringList ids = screen.ids();
    QCOMPARE(ids.size(), 30);
    // The set drops duplicates, so an equal size means that no id is listed twice.
    QCOMPARE(QSet<QString>(ids.begin(), ids.end()).size(), 30);
}

namespace {
// A direct room and a group can carry the same number, so the type is compared as well. A missing
// room gives a text of its own and cannot pass for a room with an empty preview.
std::optional<QString> previewOf(const ChatStore& store, qint64 id, ChatType type) {
    for (const ChatRoom& room : store.chatRooms()) {
        if (room.id == QString::number(id) && room.type == type) {
            return room.lastMessage;
        }
    }
    return QStringLiteral("<no room>");
}
} // namespace

void ConversationListSceneTest::emptyFreshPageEmptiesOnlyOnANewerClear() {
    const QStringList first = storeServerMessages(kBen, 3);
    {
        Screen visit(m_world.store.get(), kBen, ChatType::direct);
        runTask(visit.list.loadInitial());
    }
    runTask(m_world.store->refreshChatRooms());
    QVERIFY(!previewOf(*m_world.store, kBen, ChatType::direct).value_or(QString()).isEmpty());

    // The server hides the messages without a new revision: the list stays.
    localsvc::DirectState& direct = m_world.rig->state().direct(kAnn, kBen);
    // Set to the newest id, so all three messages are hidden. The clear revision stays as it is,
    // which is what the module must notice.
    direct.clearedThroughMessageId = first.first().toLongLong();
    QSignalSpy refreshes(&ChatLocalRepository::instance(), &ChatLocalRepository::page1Refreshes);
    // Baseline for the wait below: the count has to rise above it before the empty page can have
    // been judged.
    const int roomLists = m_world.rig->count(QStringLiteral("/chat/chat-room"));
    {
        Screen screen(m_world.store.get(), kBen, ChatType::direct);
        runTask(screen.list.loadInitial());
        QTRY_COMPARE_WITH_TIMEOUT(refreshes.size(), 1, 5000);
        // The empty page asks for the room list before it decides; it has decided once that is back and
        // the store has answered.
        QTRY_VERIFY_WITH_TIMEOUT(m_world.rig->count(QStringLiteral("/chat/chat-room")) > roomLists, 5000);
        // Three things may still be open: requests, queued store writes and posted events. Each is
        // let run out, so the unchanged list is a decision and not a delay.
        QVERIFY(settleRequests());
        runTask(MessageLocalStore::current()->flushWrites());
        drainEvents();
        QCOMPARE(screen.ids(), first);
        // A page that was not applied must not move the read position either.
        QCOMPARE(screen.readIndexRequests, 0);
    }

    // The peer cleared the chat: the newer revision (learnt from the room list) empties list and preview.
    ++direct.messageClearRev;
    Screen screen(m_world.store.get(), kBen, ChatType::direct);
    runTask(screen.list.loadInitial());
    // The store still holds the three rows, so they are shown first even though the service has
    // none left.
    QCOMPARE(screen.ids(), first);
    // The spy has been counting since the first screen, so this screen's refresh is the second.
    QTRY_COMPARE_WITH_TIMEOUT(refreshes.size(), 2, 5000);
    QTRY_VERIFY(screen.ids().isEmpty());
    QVERIFY(!screen.list.hasMore());
    QCOMPARE(screen.list.total(), 0);
    // The counter belongs to this new Screen and started at 0, so the clear asked for the read
    // index exactly once.
    QCOMPARE(screen.readIndexRequests, 1);
    // The room must still be in the list: a missing one gives "<no room>", which is not empty and
    // would fail here.
    QVERIFY(previewOf(*m_world.store, kBen, ChatType::direct).value_or(QString()).isEmpty());
}

// The empty page asks for the room list while a fetch of it is already on its way: the newer clear revision
// comes from a fetch that starts after the page asked, so the list still empties.
void ConversationListSceneTest::emptyPageLearnsTheClearFromARoomListAfterIt() {
    const QStringList first = storeServerMessages(kBen, 3);
    {
        Screen visit(m_world.store.get(), kBen, ChatType::direct);
        runTask(visit.list.loadInitial());
    }
    // Teaches the store the revision from before the clear, so that a later room list can bring a
    // newer one.
    runTask(m_world.store->refreshChatRooms());
    const QString roomList = QStringLiteral("/chat/chat-room");
    const int lists = m_world.rig->count(roomList);
    m_world.rig->service.knobs().setDelay(Rig::route(roomList), 3000);
    // The probe lets the fetch run in the background while the test goes on.
    TaskProbe<void> running(m_world.store->refreshChatRooms());
    QTRY_COMPARE_WITH_TIMEOUT(m_world.rig->count(roomList), lists + 1, 5000);
    // Set back once the service has counted the held request. The room list fetched after it is
    // answered without the delay.
    m_world.rig->service.knobs().setDelay(Rig::route(roomList), 0);

    // The peer clears the chat while that fetch is held.
    localsvc::DirectState& direct = m_world.rig->state().direct(kAnn, kBen);
    direct.clearedThroughMessageId = first.first().toLongLong();
    ++direct.messageClearRev;
    Screen screen(m_world.store.get(), kBen, ChatType::direct);
    runTask(screen.list.loadInitial());
    QCOMPARE(screen.ids(), first);
    // The held fetch takes 3 s and the next one has to follow it, hence a limit well above the
    // usual 5 s.
    QTRY_VERIFY_WITH_TIMEOUT(screen.ids().isEmpty(), 15000);
    // The earlier fetch had ended by the time the list emptied, so the revision was not taken from
    // the middle of it.
    QVERIFY(running.isDone());
    QCOMPARE(screen.readIndexRequests, 1);
}

void ConversationListSceneTest::reloadAfterGroupClear() {
    m_world.rig->addMessage(true, kBen, kHikers, QStringLiteral("one"));
    m_world.rig->addMessage(true, kBen, kHikers, QStringLiteral("two"));
    Screen screen(m_world.store.get(), kHikers, ChatType::group);
    runTask(screen.list.loadInitial());
    QCOMPARE(screen.ids().size(), 2);
    // Stands for upload state left over from before the clear. The reload has to drop it together
    // with the rows.
    screen.controller->ensureUploadNotifier(QStringLiteral("local_up"));

    // Cleared for everyone: the stored rows go and the reload shows what the service has left.
    localsvc::StoredRoom* room = m_world.rig->state().room(kHikers);
    // The newest shown id is "two", so both messages fall under the clear. "three" is added
    // afterwards with a later id and survives.
    room->clearedThroughMessageId = screen.ids().first().toLongLong();
    const QString after = QString::number(m_world.rig->addMessage(true, kBen, kHikers, QStringLiteral("three")));
    runTask(screen.module->reloadAfterMessagesCleared(kHikers));
    QCOMPARE(screen.ids(), QStringList{after});
    QVERIFY(!screen.controller->messageUploadState(QStringLiteral("local_up")));
    // The id of "two" must be gone from the store too, or the next visit would show it again from
    // there.
    QVERIFY(!storedIds(QStringLiteral("group:100")).contains(QString::number(room->clearedThroughMessageId)));
}

void ConversationListSceneTest::upsertRules() {
    Screen screen(m_world.store.get(), kBen, ChatType::direct);
    // Nothing is stored or on the service yet, so the list starts loaded and empty and holds just
    // what the upserts add.
    runTask(screen.list.loadInitial());
    screen.module->upsertMessage(own(QStringLiteral("local_a"), QStringLiteral("a")));
    screen.module->upsertMessage(own(QStringLiteral("local_b"), QStringLiteral("b")));
    screen.controller->ensureAckNotifier(QStringLiteral("local_b"), MessageAckStatus::sent);
    screen.controller->ensureUploadNotifier(QStringLiteral("local_b"));
    QCOMPARE(screen.ids(), (QStringList{"local_b", "local_a"}));

    // The server copy of b takes its place, with its acknowledgement state; the local upload state goes.
    screen.module->upsertMessage(own(QStringLiteral("501"), QStringLiteral("b")));
    // 501 carries client id "b", so it replaces local_b at the same position and is not added as a
    // third row.
    QCOMPARE(screen.ids(), (QStringList{"501", "local_a"}));
    // Acknowledgement state is kept by message id. It has to move from local_b to 501, or the row
    // would lose its status when the id changes.
    QVERIFY(screen.controller->messageAckState(QStringLiteral("501")));
    QVERIFY(!screen.controller->messageAckState(QStringLiteral("local_b")));
    QVERIFY(!screen.controller->messageUploadState(QStringLiteral("local_b")));

    // An unknown id with an empty client id is new, even beside another empty client id.
    ChatMessage other;
    other.id = QStringLiteral("502");
    other.clientMessageId = QString();
    screen.module->upsertMessage(other);
    other.id = QStringLiteral("503");
    screen.module->upsertMessage(other);
    // If empty client ids counted as equal, 503 would have replaced 502 and the list would be one
    // row shorter.
    QCOMPARE(screen.ids(), (QStringList{"503", "502", "501", "local_a"}));
    // One call per upsert so far: local_a, local_b, 501, 502 and 503. A replacement counts like a
    // new row.
    QCOMPARE(screen.afterUpserts, 5);

    // Without syncLocal the stored copy stays; with it, it goes. Each room's writes run in order, and
    // reading the room flushes them first.
    drainEvents();
    screen.module->removeMessageById(QStringLiteral("501"), false);
    screen.module->removeMessageById(QStringLiteral("502"));
    QCOMPARE(screen.ids(), (QStringList{"503", "local_a"}));
    drainEvents();
    const QStringList stored = storedIds(QStringLiteral("direct:9"));
    QVERIFY(stored.contains(QStringLiteral("501")));
    QVERIFY(!stored.contains(QStringLiteral("502")));
    QVERIFY(stored.contains(QStringLiteral("503")));

    // A closed screen changes and stores nothing, and cancels no timer.
    screen.controller->scheduleMessageAckTimeout(QStringLiteral("c"), QStringLiteral("local_c"));
    screen.active = false;
    screen.module->upsertMessage(own(QStringLiteral("504"), QStringLiteral("c")));
    QCOMPARE(screen.ids(), (QStringList{"503", "local_a"}));
    QVERIFY(screen.controller->hasAckTimer(QStringLiteral("c")));
    QCOMPARE(screen.afterUpserts, 5);
}

void ConversationListSceneTest::hydrateAckFromPages() {
    Screen screen(m_world.store.get(), kBen, ChatType::direct);
    ChatMessage theirs;
    theirs.id = QStringLiteral("10");
    PagedListResponse<ChatMessage> page;
    // Four cases in one page: an own message marked read, an own unread one, one from the peer,
    // and an own one without a server id.
    page.items = {own(QStringLiteral("12"), QStringLiteral("x"), true), own(QStringLiteral("11"), QStringLiteral("y")),
                  theirs, own(QStringLiteral("local_z"), QStringLiteral("z"))};
    // With a peer read position of 0 just the message's own flag counts: 12 is read and 11 is
    // merely delivered. The peer's message and the unsent one get no state at all.
    page.peerLastReadMessageId = 0;
    screen.module->hydrateAckFromLoadedPage(page);
    QCOMPARE(screen.controller->messageAckState(QStringLiteral("12"))->value(), MessageAckStatus::read);
    QCOMPARE(screen.controller->messageAckState(QStringLiteral("11"))->value(), MessageAckStatus::delivered);
    QVERIFY(!screen.controller->messageAckState(QStringLiteral("10")));
    QVERIFY(!screen.controller->messageAckState(QStringLiteral("local_z")));

    // The position includes its own id: 11 is not above 11, so the state set before rises from
    // delivered to read.
    page.peerLastReadMessageId = 11;
    screen.module->hydrateAckFromLoadedPage(page);
    QCOMPARE(screen.controller->messageAckState(QStringLiteral("11"))->value(), MessageAckStatus::read);
    QVERIFY(!screen.controller->messageAckState(QStringLiteral("10")));
}

std::unique_ptr<ChatSceneReportModule> ConversationListSceneTest::sceneModule(ChatRoomContextModule& context,
                                                                              int* afterReports) {
    // Shared, because the ensureConnected hook below keeps a copy. The ready module lives as long
    // as that hook does, beyond the end of this function.
    auto ready = std::make_shared<ChatSignalRReadyModule>(ChatSignalRReadyModule::Hooks{
        .provider = [] { return &SignalRProvider::instance(); }, .isActive = [] { return true; }});
    ChatSceneReportModule::Hooks hooks;
    ChatStore* store = m_world.store.get();
    hooks.store = [store] { return store; };
    hooks.l10n = []() -> const AppLocalizations& { return AppLocalizations::current(); };
    hooks.provider = [] { return &SignalRProvider::instance(); };
    hooks.ensureConnected = [ready](SignalRProvider* provider, QString label) {
        return ready->ensureConnected(provider, std::move(label));
    };
    // Writes through the caller's pointer, so the counter must outlive the returned module. The
    // tests declare it first for that reason.
    hooks.afterReport = [afterReports] { ++*afterReports; };
    return std::make_unique<ChatSceneReportModule>(context, hooks);
}

void ConversationListSceneTest::groupSceneReport() {
    ChatRoomContextModule context(QString::number(kHikers), {}, ChatType::group);
    int afterReports = 0;
    const auto scenes = sceneModule(context, &afterReports);
    SignalRProvider& provider = SignalRProvider::instance();
    // The service keeps scene and joined groups per connection, so the id is read once and used
    // for both lookups.
    const QString connection = provider.connectionId();
    const QString statusRoute = QStringLiteral("/chat/set-message-status");

    runTask(scenes->reportChatDetailScene());
    const auto scene = m_world.rig->service.hubMethods().scene(connection);
    QVERIFY(scene);
    // A group's screen is reported as type 3 with the group's id as target. The chat list, in the
    // last test, is type 1 with the user's id.
    QCOMPARE(scene->type, 3);
    QCOMPARE(scene->targetId, kHikers);
    QVERIFY(m_world.rig->service.hubMethods().joinedGroups(connection).contains(kHikers));
    QCOMPARE(m_world.rig->count(statusRoute), 1);
    QCOMPARE(afterReports, 1);
    QCOMPARE(m_world.store->activeRoomId(), std::optional<QString>(QString::number(kHikers)));
    QCOMPARE(context.lastSceneRoomId(), std::optional<QString>(QString::number(kHikers)));

    LogCapture log;
    runTask(scenes->reportChatDetailScene());
    QVERIFY(log.contains(QStringLiteral("Skip report scene: already reported roomId=100")));
    // The second call is answered by the log line alone and sends no further status request.
    QCOMPARE(m_world.rig->count(statusRoute), 1);
    // Passing true reports the same room again, so the status count goes from 1 to 2.
    runTask(scenes->reportChatDetailScene(true));
    QCOMPARE(m_world.rig->count(statusRoute), 2);
    // The first and the forced report. The skipped one in between does not run the hook.
    QCOMPARE(afterReports, 2);
}

void ConversationListSceneTest::unnumberedRoomIsMadeActiveButNotReported() {
    ChatRoomContextModule context(QStringLiteral("abc"), {}, ChatType::direct);
    int afterReports = 0;
    const auto scenes = sceneModule(context, &afterReports);
    // Connecting may already have reported a scene, so the check compares with this count and not
    // with 0.
    const int reports = m_world.rig->service.hub().invocationCount(QStringLiteral("SubscribeReportScene"));
    LogCapture log;
    runTask(scenes->reportChatDetailScene());
    QVERIFY(log.contains(QStringLiteral("Invalid room.id for scene report: room.id=abc")));
    // The store takes the room id as text, so "abc" can be made active although it gives no number
    // to report.
    QCOMPARE(m_world.store->activeRoomId(), std::optional<QString>(QStringLiteral("abc")));
    QCOMPARE(m_world.rig->service.hub().invocationCount(QStringLiteral("SubscribeReportScene")), reports);
    QCOMPARE(m_world.rig->count(QStringLiteral("/chat/set-message-status")), 0);
    QCOMPARE(afterReports, 0);
    QVERIFY(!context.lastSceneRoomId());
}

void ConversationListSceneTest::leavingOfflineRecordsTheListScene() {
    ChatRoomContextModule context(QString::number(kBen), {}, ChatType::direct);
    int afterReports = 0;
    const auto scenes = sceneModule(context, &afterReports);
    SignalRProvider& provider = SignalRProvider::instance();
    // Taken offline before the report, so the scene can just be recorded in the provider and not
    // sent.
    runTask(provider.disconnectSignalR());
    QVERIFY(!provider.isConnected());
    const int reports = m_world.rig->service.hub().invocationCount(QStringLiteral("SubscribeReportScene"));

    // No provider is passed, yet the shared one ends up with the scene {1, 42}, where 42 is the
    // user id given here.
    runTask(scenes->reportChatListSceneOnLeave(nullptr, 42));
    const SignalRSceneReporter::Scene listScene{1, 42};
    QCOMPARE(provider.sceneReporter().lastScene(), std::optional(listScene));
    QCOMPARE(provider.sceneReporter().activeScene(), std::optional(listScene));
    QCOMPARE(m_world.rig->service.hub().invocationCount(QStringLiteral("SubscribeReportScene")), reports);

    // Nothing at all without a user.
    runTask(scenes->reportChatListSceneOnLeave(nullptr, 0));
    // A user id of 0 leaves the recorded scene as it was and does not replace it with {1, 0}.
    QCOMPARE(provider.sceneReporter().lastScene(), std::optional(listScene));
}

PELORA_TEST_MAIN(ConversationListSceneTest)
#include "conversation_list_scene_test.moc"
