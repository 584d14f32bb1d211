// The open conversation's message list: which states and actions each row gets, what stands in for an
// empty or loading list, the loader row at the oldest end, a widget count that does not grow with the
// messages, and a look at a long conversation of both sides.

#include "conversation/chat_detail_controller.h"
#include "conversation/modules/chat_detail_user_context.h"
#include "conversation/modules/chat_group_meta_module.h"
#include "conversation/modules/chat_message_moderation_module.h"
#include "conversation/modules/chat_message_multi_select_controller.h"
#include "conversation/modules/chat_room_context_module.h"
#include "conversation/modules/chat_scroll_controller.h"
#include "conversation/room_timeline.h"
#include "l10n/app_localizations.h"
#include "main/test_registry.h"
#include "platform/preferences.h"
#include "screens/chat/widgets/chat_detail_message_list.h"
#include "settings/settings_service.h"
#include "support/event_pump.h"
#include "support/in_memory_preferences.h"
#include "support/run_task.h"
#include "support/test_screenshot.h"
#include "theme/app_theme.h"
#include "utils/async/completer.h"
#include "utils/async/spawn_detached.h"
#include "utils/paged_controller.h"

#include <QLabel>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

namespace {

// Used both as the sender of own messages and as the signed-in user in Room, so the two agree on
// which rows are one's own.
constexpr qint64 kMe = 7;

// A senderId of 0 stands for the default: 7 for own messages, 9 for the others, which is also the
// peer of Room's direct chat. `minute` counts from 09:00 on a fixed day, so 101 gives 10:41 on
// each run.
ChatMessage message(const QString& id, bool isMe, qint64 senderId = 0, int minute = 0) {
    ChatMessage m;
    m.id = id;
    m.isMe = isMe;
    m.senderId = senderId ? senderId : (isMe ? kMe : 9);
    m.senderName = isMe ? QStringLiteral("Ann") : QStringLiteral("Ben");
    m.text = QStringLiteral("message %1").arg(id);
    m.timestamp = QDateTime(QDate(2026, 3, 18), QTime(9, 0)).addSecs(60 * minute);
    return m;
}

// The conversation's pieces a row reads: the room's controller, its moderation and the selection.
struct Room {
    ChatRoom room;
    // context and user are declared ahead of meta and moderation, which are built on them, and so
    // are destroyed after them.
    ChatRoomContextModule context;
    ChatDetailUserContext user;
    std::unique_ptr<ChatGroupMetaModule> meta;
    std::unique_ptr<ChatMessageModerationModule> moderation;
    // Must stand before controller and list: members are initialised in the order of declaration,
    // and both are taken from the timeline.
    std::shared_ptr<RoomTimeline> timeline = RoomTimeline::create(ChatDetailController::create());
    std::shared_ptr<ChatDetailController> controller = timeline->sharedState();
    PagedController<ChatMessage>& list = timeline->messages();
    ChatMessageMultiSelectController select;
    QStringList feedback;
    // One entry for each resend asked for: the message id, with " auto" after it when it was an
    // automatic retry.
    QStringList resent;

    // The hooks and input callbacks hold `this`, so a Room stays where it was built. A role of 2
    // is what the row data calls a group owner, and 1 a plain member.
    Room(bool group, int myRole)
        : context(group ? QStringLiteral("100") : QStringLiteral("9"), {}, group ? ChatType::group : ChatType::direct) {
        room.id = context.roomId();
        room.type = group ? ChatType::group : ChatType::direct;
        room.myGroupRole = myRole;
        // The context gets the room, with its type and role, before the modules are built on it.
        context.syncFromRoom(room);
        user.userId = kMe;
        ChatGroupMetaModule::Hooks metaHooks;
        // Returns a copy of `room` as it is at the time of the call, so a later change to it is
        // seen by the module.
        metaHooks.currentRoom = [this] { return room; };
        metaHooks.isMounted = [] { return true; };
        // Comes before moderation, which takes *meta by reference; on destruction moderation goes
        // first.
        meta = std::make_unique<ChatGroupMetaModule>(context, metaHooks);
        ChatMessageModerationModule::Hooks hooks;
        hooks.currentRoom = [this] { return room; };
        hooks.l10n = []() -> const AppLocalizations& { return AppLocalizations::current(); };
        hooks.isActive = [] { return true; };
        moderation = std::make_unique<ChatMessageModerationModule>(context, *meta, user, hooks);
    }
    // Views hold shared pointers to the timeline through their inputs, so dropping this one need
    // not end it. Tests declare the Room before any view or window, so that the views are gone by
    // now.
    ~Room() { timeline->dispose(); }

    // Made fresh on each call and full of raw pointers and callbacks into this Room, so it must
    // not outlive it. Forwarding and the avatar tap are not set here, yet rows are expected to
    // offer them.
    ChatDetailMessageList::Inputs inputs(ChatScrollController* scroll = nullptr) {
        ChatDetailMessageList::Inputs in;
        in.timeline = timeline;
        in.scrollController = scroll;
        in.isGroup = room.type == ChatType::group;
        in.onResend = [this](const QString& id, bool isAutoRetry) {
            resent << id + (isAutoRetry ? QStringLiteral(" auto") : QString());
        };
        // Does nothing, but being set it lets a row offer the recall; an empty handler would leave
        // nothing to pass on.
        in.onRecall = [](const ChatMessage&) {};
        in.moderation = moderation.get();
        in.multiSelect = &select;
        in.onEnterSelection = [this](const ChatMessage& m) { select.enter(m); };
        in.onSelectFeedback = [this](const QString& code) { feedback << code; };
        return in;
    }
};

// The room's list with a loader that answers when the test says; the network part starts at once.
struct SlowList {
    // Requests not answered yet, oldest first. answer() and fail() both settle the front one.
    std::vector<Completer<PagedListResponse<ChatMessage>>> pending;
    PagedController<ChatMessage>& list;

    explicit SlowList(Room& room)
        : list(room.list) {
        // The lambda is no coroutine: it hands back the completer's task, so the request is
        // already in `pending` when the call returns and a test can answer it right away.
        room.timeline->setLoader(this, [this](int, int, std::function<void()> started)
                                           -> QCoro::Task<PagedListResponse<ChatMessage>> {
            // `started` may be empty, and calling an empty std::function throws.
            if (started) {
                started();
            }
            pending.emplace_back();
            return pending.back().future();
        });
    }

    // Needs a request in `pending`, as front() on an empty vector is undefined. The completer is
    // copied out and its entry erased before completing, because completing may resume the waiting
    // load at once, and a load started from there adds to the same vector.
    void answer(std::vector<ChatMessage> items, bool hasNext) {
        PagedListResponse<ChatMessage> page;
        page.items = std::move(items);
        page.hasNextPage = hasNext;
        Completer<PagedListResponse<ChatMessage>> due = pending.front();
        pending.erase(pending.begin());
        due.complete(std::move(page));
    }

    // Settles the oldest request as answer() does, but with an exception; its text is what the
    // view shows below the failure line.
    void fail(const std::string& why) {
        Completer<PagedListResponse<ChatMessage>> due = pending.front();
        pending.erase(pending.begin());
        due.fail(std::make_exception_ptr(std::runtime_error(why)));
    }
};

// Newest first, as the list expects. Ids are 1000 plus the minute, and each minute divisible by 3
// is Ben's: conversation(3, 10) gives 1010 (own), 1009 (Ben) and 1008 (own). newestMinute should
// be at least `count`, so that ids stay above 1000.
std::vector<ChatMessage> conversation(int count, int newestMinute) {
    std::vector<ChatMessage> out;
    for (int i = 0; i < count; ++i) {
        const int n = newestMinute - i;
        out.push_back(message(QString::number(1000 + n), n % 3 != 0, 0, n));
    }
    return out;
}

} // namespace

// rowInputs and selectionFeedback call buildItem() directly and need no widget. The others show a
// view and feed its timeline, either through SlowList, where the moment of the answer matters, or
// through assignPage().
class ChatDetailMessageListTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void rowInputs_data();
    void rowInputs();
    void selectionFeedback();
    void emptyAndLoadingViews();
    void failedFirstPageOffersRetry();
    void loaderRowOnlyWhileLoadingMore();
    void loadingScaffold();
    void widgetCountDoesNotGrowWithMessages();
    void longConversationLooked();
};

// The in-memory preferences go in before the settings service is reset and loaded, so that it
// reads these and not stored ones. Language and theme are fixed because texts are compared and
// screenshots taken.
void ChatDetailMessageListTest::initTestCase() {
    Preferences::setInstance(std::make_shared<InMemoryPreferences>());
    SettingsService::instance().resetForTests();
    runTask(SettingsService::instance().init());
    AppLocalizations::setSystemLanguagesForTests(QStringList{QStringLiteral("en")});
    AppTheme::setCurrent(
        AppTheme::build(ThemeBrightness::light, std::nullopt, QStringLiteral("white"), 1.0).tokens);
}

void ChatDetailMessageListTest::rowInputs_data() {
    QTest::addColumn<bool>("group");
    QTest::addColumn<int>("myRole");
    QTest::addColumn<QString>("id");
    QTest::addColumn<bool>("isMe");
    QTest::addColumn<bool>("recalled");
    QTest::addColumn<QString>("expectAck"); // "", "sent", "delivered"
    // Letters for the actions offered: r resend, c recall, f forward, s select, m mute, k kick.
    QTest::addColumn<QString>("expectActions");

    // An id starting with "local_" has not come from the server, so the row can be resent or
    // forwarded but neither recalled nor selected.
    QTest::newRow("own local without state") << false << 1 << "local_a" << true << false << "sent" << "rf";
    QTest::newRow("own server message") << false << 1 << "501" << true << false << "delivered" << "cfs";
    QTest::newRow("other's message") << false << 1 << "502" << false << false << "" << "fs";
    // A recalled message keeps its tick state but loses each of its actions.
    QTest::newRow("own recalled") << false << 1 << "503" << true << true << "delivered" << "";
    // The role of 2 brings nothing in a direct chat; the same role in a group adds recall, mute
    // and kick on another's message two rows below.
    QTest::newRow("direct room: no moderation") << false << 2 << "504" << false << false << "" << "fs";
    QTest::newRow("group member: no moderation") << true << 1 << "505" << false << false << "" << "fs";
    QTest::newRow("group owner on another's") << true << 2 << "506" << false << false << "" << "cfsmk";
    // An owner can recall his own message but is not offered to mute or kick himself.
    QTest::newRow("group owner on his own") << true << 2 << "507" << true << false << "delivered" << "cfs";
    QTest::newRow("group owner on a recalled") << true << 2 << "508" << false << true << "" << "";
}

void ChatDetailMessageListTest::rowInputs() {
    QFETCH(bool, group);
    QFETCH(int, myRole);
    QFETCH(QString, id);
    QFETCH(bool, isMe);
    QFETCH(bool, recalled);
    QFETCH(QString, expectAck);
    QFETCH(QString, expectActions);

    Room room(group, myRole);
    // Others' messages come from 11 here, not the default 9, so the sender is someone other than
    // the direct chat's peer.
    ChatMessage m = message(id, isMe, isMe ? kMe : 11);
    m.isRecalled = recalled;
    const ChatMessageItem item = ChatDetailMessageList::buildItem(m, room.inputs());

    QString ack;
    // Another's message has no tick state at all, which leaves the string empty as its row
    // expects.
    if (item.ackStatus) {
        ack = item.ackStatus->value() == MessageAckStatus::sent ? QStringLiteral("sent") : QStringLiteral("delivered");
    }
    QCOMPARE(ack, expectAck);
    QString actions;
    // The letters are added in a fixed order, r c f s m k, and the expected strings have to follow
    // it.
    actions += item.onResend ? QStringLiteral("r") : QString();
    actions += item.onRecall ? QStringLiteral("c") : QString();
    actions += item.onForward ? QStringLiteral("f") : QString();
    actions += item.onEnterSelection ? QStringLiteral("s") : QString();
    actions += item.onToggleMute ? QStringLiteral("m") : QString();
    actions += item.onRemoveMember ? QStringLiteral("k") : QString();
    QCOMPARE(actions, expectActions);
    // Selectable means known to the server and not recalled, whatever the room or the role; it
    // must agree with the letter s in the data.
    QCOMPARE(item.canSelect, !recalled && !id.startsWith(QStringLiteral("local_")));
    QCOMPARE(item.showsRecallNotice(), recalled);
    QVERIFY(item.onAvatarTap);
    // The state a row made lives in the controller for the next build.
    if (item.ackStatus) {
        // Compares the pointers: the row must hold the very object the controller keeps, so that a
        // later change of state reaches the row.
        QCOMPARE(room.controller->messageAckState(id), item.ackStatus);
    }
    if (item.onResend) {
        // A tap by hand is not an automatic retry, so the id is recorded without " auto".
        item.onResend(m);
        QCOMPARE(room.resent, QStringList{id});
    }
}

void ChatDetailMessageListTest::selectionFeedback() {
    Room room(true, 1);
    std::vector<ChatMessage> messages;
    // One more than the 50 that can be selected, so that the last one is turned away.
    for (int i = 0; i < 51; ++i) {
        messages.push_back(message(QString::number(600 + i), i % 2 == 0));
    }
    // Entering selection mode already selects this message, so the 49 taps below bring the count
    // to 50.
    room.select.enter(messages[0]);
    // Builds the row anew for each tap, because selection state is read when the row is built.
    auto tap = [&](const ChatMessage& m) {
        const ChatMessageItem item = ChatDetailMessageList::buildItem(m, room.inputs());
        QVERIFY(item.selectionMode);
        QVERIFY(item.onSelectionTap);
        item.onSelectionTap();
    };
    // A message the server does not know is refused with a code and does not count towards the 50.
    tap(message(QStringLiteral("local_x"), true));
    QCOMPARE(room.feedback, QStringList{QStringLiteral("unsupported")});
    for (int i = 1; i < 50; ++i) {
        tap(messages[size_t(i)]);
    }
    QCOMPARE(room.select.count(), 50);
    QVERIFY(ChatDetailMessageList::buildItem(messages[10], room.inputs()).isSelected);
    tap(messages[50]);
    // Still just two codes: the 49 accepted taps reported nothing. The refused one leaves both the
    // count and its own row as they were.
    QCOMPARE(room.feedback, (QStringList{QStringLiteral("unsupported"), QStringLiteral("max")}));
    QCOMPARE(room.select.count(), 50);
    QVERIFY(!ChatDetailMessageList::buildItem(messages[50], room.inputs()).isSelected);
    // Outside selection mode a row has no toggle.
    room.select.exit();
    QVERIFY(!ChatDetailMessageList::buildItem(messages[1], room.inputs()).onSelectionTap);
}

void ChatDetailMessageListTest::emptyAndLoadingViews() {
    Room room(false, 1);
    SlowList slow(room);
    ChatDetailMessageList view(room.inputs());
    view.resize(500, 600);
    view.show();
    // Before any load the view shows the hint, not the spinner, which needs a load under way.
    QCOMPARE(view.shown(), ChatDetailMessageList::Shown::emptyHint);
    // Started without waiting, since the load cannot end until the test answers it. The event loop
    // is not run between these steps, so the view has to change at once.
    spawnDetached(&view, slow.list.loadInitial(), QStringLiteral("[test]"));
    QCOMPARE(view.shown(), ChatDetailMessageList::Shown::spinner);
    slow.answer({}, false);
    QCOMPARE(view.shown(), ChatDetailMessageList::Shown::emptyHint);
    QCOMPARE(view.emptyHint()->text(), QStringLiteral("No messages yet\nSend a message to start chatting"));
    QCOMPARE(view.emptyHint()->alignment(), Qt::AlignCenter);

    spawnDetached(&view, slow.list.loadInitial(), QStringLiteral("[test]"));
    slow.answer(conversation(3, 10), false);
    QCOMPARE(view.shown(), ChatDetailMessageList::Shown::list);
    QCOMPARE(view.listView()->count(), 3);
    // Index 0 is the newest message, and indices grow towards the oldest.
    QCOMPARE(view.listView()->itemAt(0)->message.id, QStringLiteral("1010"));
}

void ChatDetailMessageListTest::failedFirstPageOffersRetry() {
    Room room(false, 1);
    SlowList slow(room);
    ChatDetailMessageList view(room.inputs());
    view.resize(500, 600);
    view.show();
    spawnDetached(&view, slow.list.loadInitial(), QStringLiteral("[test]"));
    // A refused reply (too large, unreadable) is no empty room.
    slow.fail("response too large");
    QCOMPARE(view.shown(), ChatDetailMessageList::Shown::failure);
    QCOMPARE(view.failureText()->text(), QStringLiteral("Messages could not be loaded\nresponse too large"));
    // The second line comes from the error, so it is shown as it is and not read as rich text.
    QCOMPARE(view.failureText()->textFormat(), Qt::PlainText);

    QTest::mouseClick(view.retryButton(), Qt::LeftButton);
    // fail() emptied `pending`, so an entry here can come from nothing but the retry button.
    QTRY_COMPARE(slow.pending.size(), size_t(1));
    QCOMPARE(view.shown(), ChatDetailMessageList::Shown::spinner);
    slow.answer(conversation(2, 5), false);
    QCOMPARE(view.shown(), ChatDetailMessageList::Shown::list);
    QCOMPARE(view.listView()->count(), 2);

    // A later failure keeps what is shown; an empty answer after a failure is the room's hint again.
    spawnDetached(&view, slow.list.refresh(), QStringLiteral("[test]"));
    // With rows on screen a failed refresh does not bring up the failure view, which is for a list
    // that has nothing to show.
    slow.fail("network_error");
    QCOMPARE(view.shown(), ChatDetailMessageList::Shown::list);
    spawnDetached(&view, slow.list.loadInitial(), QStringLiteral("[test]"));
    slow.answer({}, false);
    QCOMPARE(view.shown(), ChatDetailMessageList::Shown::emptyHint);
}

void ChatDetailMessageListTest::loaderRowOnlyWhileLoadingMore() {
    Room room(false, 1);
    SlowList slow(room);
    ChatDetailMessageList view(room.inputs());
    view.resize(500, 600);
    view.show();
    spawnDetached(&view, slow.list.loadInitial(), QStringLiteral("[test]"));
    // Ids 1100 down to 1081, with more to come. The height, the rebuild count and the newest row's
    // place are noted next, to be compared after the older page.
    slow.answer(conversation(20, 100), true);
    MessageListView* list = view.listView();
    QVERIFY(list->hasMore());
    QVERIFY(!list->isLoadingMore());
    const int height = list->contentHeight();
    const int rebuilds = view.rebuilds();
    const QRect newest = list->rowRect(QStringLiteral("1100"));

    spawnDetached(&view, slow.list.loadNext(), QStringLiteral("[test]"));
    QVERIFY(list->isLoadingMore());
    // The loader adds exactly one row of fixed height, so the content must grow by that and
    // nothing else.
    QCOMPARE(list->contentHeight(), height + MessageListView::loaderHeight);
    // Ids 1080 down to 1061, appended at the old end: index 20 is the first of them and index 39
    // the last. With no page after it, both the loader and hasMore go.
    slow.answer(conversation(20, 80), false);
    QVERIFY(!list->isLoadingMore());
    QVERIFY(!list->hasMore());
    QCOMPARE(list->count(), 40);

    // The flags and the older page built no row again: the page's own rows were added with their inputs,
    // and the rows already shown stayed where they were.
    QCOMPARE(view.rebuilds(), rebuilds);
    QCOMPARE(list->rowRect(QStringLiteral("1100")), newest);
    QCOMPARE(list->itemAt(39)->message.id, QStringLiteral("1061"));
    const ChatMessageItem* own = list->itemAt(20);
    QCOMPARE(own->message.id, QStringLiteral("1080"));
    // 80 is not divisible by 3, so 1080 is an own message. It came with the second page and must
    // have its tick and actions although no rebuild took place.
    QVERIFY(own->ackStatus && own->ackStatus->value() == MessageAckStatus::delivered);
    QVERIFY(own->onRecall && own->onForward && own->onEnterSelection);

    // A new message adds its own row; the rows shown keep their layouts.
    const int layouts = list->layoutsMade();
    slow.list.prepend(message(QStringLiteral("1101"), true, 0, 101));
    QCOMPARE(view.rebuilds(), rebuilds);
    QCOMPARE(list->count(), 41);
    QCOMPARE(list->itemAt(0)->message.id, QStringLiteral("1101"));
    // At most one layout more, for the new row itself; laying the other 40 out again would exceed
    // it.
    QVERIFY(list->layoutsMade() <= layouts + 1);
}

void ChatDetailMessageListTest::loadingScaffold() {
    ChatDetailLoadingScaffold scaffold;
    scaffold.resize(400, 500);
    scaffold.show();
    auto* title = scaffold.findChild<QLabel*>(QStringLiteral("chatDetailLoadingTitle"));
    QVERIFY(title);
    QCOMPARE(title->text(), QStringLiteral("Loading..."));
    QVERIFY(title->isVisible());
}

void ChatDetailMessageListTest::widgetCountDoesNotGrowWithMessages() {
    Room room(true, 2);
    // Declared before the window, and so destroyed after it, because the list inside holds a plain
    // pointer to it.
    ChatScrollController scroll;
    PagedController<ChatMessage>& list = room.list;
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(new ChatDetailMessageList(room.inputs(&scroll)));
    window.resize(600, 700);
    window.show();
    list.assignPage(conversation(10, 10), true, 10);
    // Counts QObjects and not just widgets, so helper objects made for each row would show up too.
    const qsizetype few = window.findChildren<QObject*>().size();
    list.assignPage(conversation(2000, 2000), true, 2000);
    // Moves far from the newest end, so that rows not on screen before are shown ahead of the
    // second count.
    scroll.jumpTo(30000);
    QCOMPARE(window.findChildren<QObject*>().size(), few);
}

void ChatDetailMessageListTest::longConversationLooked() {
    Room room(true, 2);
    ChatScrollController scroll;
    PagedController<ChatMessage>& list = room.list;
    std::vector<ChatMessage> messages = conversation(300, 300);
    // The newest few show ticks, a recall and a failed send.
    ChatMessage failed = message(QStringLiteral("local_f1"), true, 0, 301);
    failed.text = QStringLiteral("This one could not be sent");
    // Set before the page is assigned, so the row is built with its error and offers the resend.
    room.controller->setUploadError(failed.id, QStringLiteral("Send failed: network unreachable"));
    // Moves the others up by one: index 1 is now 1300 and index 3 is 1298.
    messages.insert(messages.begin(), failed);
    // 1298 was an own message and becomes Cid's, already recalled. The recall is put both into the
    // message and into the controller.
    messages[3].isMe = false;
    messages[3].senderId = 11;
    messages[3].senderName = QStringLiteral("Cid");
    messages[3].isRecalled = true;
    messages[3].text.clear();
    room.controller->markRecalled(messages[3].id);
    room.controller->ensureAckNotifier(messages[1].id, MessageAckStatus::read);

    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* view = new ChatDetailMessageList(room.inputs(&scroll));
    layout->addWidget(view);
    window.resize(720, 900);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // The list takes the messages over, so anything needing their ids has to come before. There
    // are 300 from conversation() and the failed one.
    list.assignPage(std::move(messages), true, 301);
    MessageListView* rows = view->listView();
    QCOMPARE(rows->count(), 301);
    QCOMPARE(rows->distanceFromNewest(), 0);
    QVERIFY(scroll.hasPosition());
    const ChatMessageItem* newest = rows->itemAt(0);
    QVERIFY(newest->onResend);
    QVERIFY(rows->itemAt(3)->showsRecallNotice());
    // A freshly filled list stands at its newest end, with that row's lower edge no more than 120
    // above the bottom of the viewport.
    QVERIFY(rows->rowRect(newest->message.id).bottom() > rows->viewport()->height() - 120);
    saveTestScreenshot(window.grab(), QStringLiteral("conversation_newest"));

    scroll.jumpTo(rows->contentHeight() / 2);
    // The scroll offset is measured from the newest end, so it equals the list's own distance once
    // rounded to a whole number.
    QCOMPARE(rows->distanceFromNewest(), qRound(scroll.offset()));
    // Newer rows lie further down, so after scrolling back in time the newest one is below the
    // visible part.
    QVERIFY(rows->rowRect(newest->message.id).top() > rows->viewport()->height());
    saveTestScreenshot(window.grab(), QStringLiteral("conversation_middle"));
    scroll.jumpTo(0);
    QCOMPARE(rows->distanceFromNewest(), 0);
    saveTestScreenshot(window.grab(), QStringLiteral("conversation_back"));
}

PELORA_TEST_MAIN(ChatDetailMessageListTest)
#include "chat_detail_message_list_test.moc"
