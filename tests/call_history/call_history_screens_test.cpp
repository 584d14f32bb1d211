// The calls tab and the call peer page with scripted answers: what each state shows, the row drawer, the
// paging rules, and the actions' feedback.

#include "l10n/call_history_texts.h"
#include "main/test_registry.h"
#include "screens/calls/call_list_tile.h"
#include "screens/calls/call_peer_detail_screen.h"
#include "screens/calls/calls_screen.h"
#include "support/run_task.h"
#include "support/test_screenshot.h"
#include "utils/async/completer.h"
#include "widgets/member_list_item/member_row_list.h"

#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTextDocument>
#include <QToolButton>
#include <QVBoxLayout>

#include <stdexcept>

namespace {

// Builds an item from its id, so expected values can be worked out by hand. The peer is 100 + id,
// which makes item 1 appear as "101:video" in the call log, and it started id hours ago, so
// ascending ids run from newest to oldest.
CallHistoryItem call(qint64 id, const QString& name, bool outgoing, bool video, bool missed = false,
                     const QString& status = QString(), qint64 duration = 0) {
    CallHistoryItem item;
    item.id = id;
    item.peerUserId = 100 + id;
    item.peerName = name;
    item.direction = outgoing ? QStringLiteral("outgoing") : QStringLiteral("incoming");
    item.mediaType = video ? QStringLiteral("video") : QStringLiteral("audio");
    item.isMissedStyle = missed;
    item.status = status;
    item.durationSeconds = duration;
    item.startedAt = QDateTime::currentDateTime().addSecs(-id * 3600);
    return item;
}

// Ids run on from firstId without gaps: pageOf(51, 3, false) holds 51, 52 and 53. That lets a test
// join pages and spot a duplicate or a lost row by count and last id. Direction and media type
// merely vary along the list.
CallHistoryPage pageOf(qint64 firstId, int count, bool more) {
    CallHistoryPage page;
    page.hasMore = more;
    for (int i = 0; i < count; ++i) {
        page.items.append(call(firstId + i, QStringLiteral("peer %1").arg(firstId + i), i % 2 == 0, i % 3 == 0));
    }
    return page;
}

template <typename T> QCoro::Task<T> failing(QString text) {
    throw std::runtime_error(text.toStdString());
    co_return T();
}

// The co_return is never reached, but it makes this a coroutine: the exception is then kept in the
// task and surfaces where the task is awaited, instead of being thrown at the hook's caller. The
// text is taken by value so that it lives in the coroutine itself.
QCoro::Task<> failingVoid(QString text) {
    throw std::runtime_error(text.toStdString());
    co_return;
}

// QCoro tasks start running at once, so this one is finished when it is returned. Tests can
// therefore check the outcome right after a click, without spinning the event loop.
QCoro::Task<> done() {
    co_return;
}

// Answers the screens' requests when the test says so, and records what they asked and showed.
struct Script {
    QList<int> pagesAsked;
    // One completer per request, in the order asked, and parallel to pagesAsked. Answers are given
    // by index, so a test can leave a request open or answer a newer one first.
    QList<Completer<CallHistoryPage>> pages;
    QList<Completer<CallPeerDetail>> details;
    QList<qint64> deleted;
    // While set, each deletion fails with this text; a test resets it to let the next one succeed.
    // callFailure works the same way for calls.
    std::optional<QString> deleteFailure;
    QStringList calls; // "<peer>:video" or "<peer>:voice"
    std::optional<QString> callFailure;
    QStringList pushed;
    QStringList feedback;
    QList<qint64> chats;

    // The hooks capture this, so the script must outlive the screen. Tests declare Script before
    // Window for that reason: locals are destroyed in reverse order, and the window takes its
    // screen with it.
    CallsScreen::Hooks tabHooks() {
        CallsScreen::Hooks hooks;
        hooks.fetchRecent = [this](int page) {
            pagesAsked.append(page);
            pages.append(Completer<CallHistoryPage>());
            return pages.last().future();
        };
        hooks.deleteRecord = [this](qint64 id) {
            deleted.append(id);
            // The id is logged before the outcome is chosen, so deleted lists attempts, not
            // successes.
            return deleteFailure ? failingVoid(*deleteFailure) : done();
        };
        hooks.startCall = [this](const CallHistoryItem& item, bool video) {
            calls.append(QStringLiteral("%1:%2").arg(item.peerUserId).arg(video ? u"video" : u"voice"));
            return callFailure ? failingVoid(*callFailure) : done();
        };
        hooks.push = [this](const QString& location) { pushed.append(location); };
        hooks.feedback = [this](const QString& text) { feedback.append(text); };
        return hooks;
    }

    CallPeerDetailScreen::Hooks peerHooks() {
        CallPeerDetailScreen::Hooks hooks;
        // The peer id passed in is ignored; which detail a request gets depends only on its index
        // in details.
        hooks.fetchPeerDetail = [this](qint64) {
            details.append(Completer<CallPeerDetail>());
            return details.last().future();
        };
        hooks.startCall = [this](const CallPeerDetail& detail, bool video) {
            calls.append(QStringLiteral("%1:%2").arg(detail.peerUserId).arg(video ? u"video" : u"voice"));
            return callFailure ? failingVoid(*callFailure) : done();
        };
        hooks.openChat = [this](qint64 peer) { chats.append(peer); };
        hooks.feedback = [this](const QString& text) { feedback.append(text); };
        return hooks;
    }

    // The index counts requests from 0 and includes retries and reloads, so it is not a page
    // number: after one failed load, page 1 is answered with index 1.
    void answer(int index, CallHistoryPage page) { pages[index].complete(std::move(page)); }
    // The text travels as an exception's what(), as a real failure would. Several tests put
    // "Exception: " in front of it to see the screen strip that prefix.
    void refuse(int index, const QString& text) {
        pages[index].fail(std::make_exception_ptr(std::runtime_error(text.toStdString())));
    }
};

struct Window {
    QWidget window;
    explicit Window(QSize size = QSize(420, 640)) {
        window.resize(size);
        auto* column = new QVBoxLayout(&window);
        column->setContentsMargins(0, 0, 0, 0);
    }
    template <typename W> W* hold(W* widget) {
        // Adding the widget to the layout makes it a child of the window, which then deletes it.
        // Callers pass a fresh heap object and must not delete it themselves.
        window.layout()->addWidget(widget);
        window.show();
        // Clicks at fixed points and scroll ranges mean something only once the window is laid out
        // and on screen.
        if (!QTest::qWaitForWindowExposed(&window)) {
            qWarning("window not shown");
        }
        return widget;
    }
};

CallPeerDetail peer(const QString& name, QList<CallHistoryItem> calls) {
    CallPeerDetail detail;
    // The same id the tests pass to the peer screen, so actions are expected to report 42.
    detail.peerUserId = 42;
    detail.peerName = name;
    detail.peerAccount = QStringLiteral("acct42");
    detail.about = QStringLiteral("Hello there");
    detail.calls = std::move(calls);
    return detail;
}

QStringList visibleTexts(QWidget* root, const QString& objectName) {
    QStringList out;
    for (QLabel* label : root->findChildren<QLabel*>(objectName)) {
        // Labels of a state no longer shown may still exist as hidden children. Counting only
        // visible ones lets a test assert that, say, an error text is gone.
        if (label->isVisibleTo(root)) {
            out.append(label->text());
        }
    }
    return out;
}

// What a label shows of its text: Qt reads a label's text that looks like markup as HTML unless the label
// is told it is plain.
QString labelAsShown(const QLabel* label) {
    // AutoText is QLabel's default, so a label whose format nobody set falls under the second
    // condition and may be shown as HTML.
    const bool rich = label->textFormat() == Qt::RichText ||
                      (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text()));
    if (!rich) {
        return label->text();
    }
    // Rendering drops the tags: "<b>Ben</b> & co" comes out as "Ben & co", which no longer equals
    // the typed text, so the comparison fails for a label that interprets markup.
    QTextDocument document;
    document.setHtml(label->text());
    return document.toPlainText();
}

} // namespace

class CallHistoryScreensTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void subtitleAndTitleTable_data();
    void subtitleAndTitleTable();
    void durations_data();
    void durations();

    void tabBodyStates();
    void rowDrawer_data();
    void rowDrawer();
    void oneRowOpenAndTaps();
    void mouseFlingOpensARow();
    void deletingTheOpenRow();
    void pagingRules();
    void reloadSupersedesAPageLoad();
    void callBackFeedback();

    void peerPageStates();
    void peerPageRefresh();
    void peerPageActions();
    void outsideTextsShowAsTyped_data();
    void outsideTextsShowAsTyped();

    void screenshots();
};

void CallHistoryScreensTest::subtitleAndTitleTable_data() {
    QTest::addColumn<bool>("outgoing");
    QTest::addColumn<bool>("video");
    QTest::addColumn<bool>("missed");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("tab");
    QTest::addColumn<QString>("peerPage");

    QTest::newRow("outgoing video") << true << true << false << "" << "呼出视频通话" << "呼出视频通话";
    QTest::newRow("incoming voice") << false << false << false << "completed" << "呼入语音通话" << "呼入语音通话";
    QTest::newRow("missed incoming") << false << true << true << "timeout" << "未接视频通话" << "未接视频通话";
    QTest::newRow("rejected") << true << false << true << "rejected" << "对方已拒接" << "对方已拒接";
    // The one row in which the two pages differ: the tab names the busy peer, while the peer page
    // uses the general text for a call that did not connect.
    QTest::newRow("busy") << true << true << true << "busy" << "对方忙线" << "未接通视频通话";
    // The status is matched by exact case, so "Busy" is treated as unknown and falls back to the
    // general text on the tab as well.
    QTest::newRow("Busy is another status") << true << true << true << "Busy" << "未接通视频通话" << "未接通视频通话";
    QTest::newRow("cancelled") << true << false << true << "cancelled" << "未接通语音通话" << "未接通语音通话";
    // The status counts only when the call is flagged as missed. Without the flag even "rejected"
    // reads like an ordinary outgoing call.
    QTest::newRow("rejected but not missed") << true << true << false << "rejected" << "呼出视频通话"
                                             << "呼出视频通话";
}

void CallHistoryScreensTest::subtitleAndTitleTable() {
    QFETCH(bool, outgoing);
    QFETCH(bool, video);
    QFETCH(bool, missed);
    QFETCH(QString, status);
    QFETCH(QString, tab);
    QFETCH(QString, peerPage);
    const CallHistoryItem item = call(1, QStringLiteral("x"), outgoing, video, missed, status);
    QCOMPARE(CallListTile::subtitle(item), tab);
    QCOMPARE(CallPeerDetailScreen::callTitle(item), peerPage);
}

void CallHistoryScreensTest::durations_data() {
    QTest::addColumn<qint64>("seconds");
    QTest::addColumn<QString>("formatted");
    // Below 60 only seconds are shown. From 60 on there are minutes and two-digit seconds, so 65
    // gives 1 and 05. Hours are not split off: 3600 stays 60 minutes.
    QTest::newRow("5") << qint64(5) << "5秒";
    QTest::newRow("59") << qint64(59) << "59秒";
    QTest::newRow("60") << qint64(60) << "1分00秒";
    QTest::newRow("65") << qint64(65) << "1分05秒";
    QTest::newRow("75") << qint64(75) << "1分15秒";
    QTest::newRow("3600") << qint64(3600) << "60分00秒";
}

void CallHistoryScreensTest::durations() {
    QFETCH(qint64, seconds);
    QFETCH(QString, formatted);
    QCOMPARE(CallPeerDetailScreen::formatDuration(seconds), formatted);
    CallHistoryItem item = call(1, QStringLiteral("x"), true, true, false, QString(), seconds);
    QVERIFY(CallPeerDetailScreen::callSubtitle(item).endsWith(QStringLiteral(" · ") + formatted));
    // A duration of 0 drops the separator along with the number, so a call that never connected
    // shows just its time.
    item.durationSeconds = 0;
    QVERIFY(!CallPeerDetailScreen::callSubtitle(item).contains(QStringLiteral(" · ")));
}

void CallHistoryScreensTest::tabBodyStates() {
    Script script;
    Window w;
    auto* screen = w.hold(new CallsScreen(script.tabHooks()));
    QCOMPARE(screen->titleLabel()->text(), CallHistoryTexts::callsTitle());
    QCOMPARE(screen->bodyState(), QStringLiteral("spinner"));
    QVERIFY(screen->findChild<QWidget*>(QStringLiteral("callsSpinner")));
    // Constructing the screen is enough to request page 1; no test has to start the first load.
    QCOMPARE(script.pagesAsked, QList<int>({1}));

    script.refuse(0, QStringLiteral("Exception: 网络不可用"));
    // Read straight after refuse, with no turn of the event loop between, so the screen must take
    // in the answer within that call. Most checks in these tests lean on this.
    QCOMPARE(screen->bodyState(), QStringLiteral("error"));
    QCOMPARE(visibleTexts(screen, QStringLiteral("callsError")), QStringList({QStringLiteral("网络不可用")}));
    auto* retry = screen->findChild<QPushButton*>(QStringLiteral("callsRetry"));
    QVERIFY(retry);
    QCOMPARE(retry->text(), QStringLiteral("重试"));
    QTest::mouseClick(retry, Qt::LeftButton);
    QCOMPARE(script.pagesAsked, QList<int>({1, 1}));
    // A retry from the error state goes back to the spinner, so the old error is not left standing
    // while the request runs.
    QCOMPARE(screen->bodyState(), QStringLiteral("spinner"));

    script.answer(1, CallHistoryPage{});
    QCOMPARE(screen->bodyState(), QStringLiteral("empty"));
    QCOMPARE(visibleTexts(screen, QStringLiteral("callsEmpty")), QStringList({QStringLiteral("暂无通话记录")}));
    // The empty state still reaches the pull-to-refresh.
    screen->list()->onPullRefresh();
    QCOMPARE(script.pagesAsked.size(), 3);

    CallHistoryPage page;
    page.items = {call(1, QString(), true, true), call(2, QStringLiteral("ben"), false, false, true)};
    script.answer(2, page);
    QCOMPARE(screen->bodyState(), QStringLiteral("rows"));
    // An empty name falls back to the peer's id, here 100 + 1, so the row still has a title.
    QCOMPARE(screen->tileFor(1)->titleLabel()->text(), QStringLiteral("101"));
    QCOMPARE(screen->tileFor(2)->titleLabel()->text(), QStringLiteral("ben"));
    QCOMPARE(screen->tileFor(2)->subtitleLabel()->text(), QStringLiteral("未接语音通话"));
    QCOMPARE(screen->tileFor(2)->infoButton()->toolTip(), QStringLiteral("通话信息"));

    // A failed reload keeps the rows and draws no error.
    screen->list()->onPullRefresh();
    script.refuse(3, QStringLiteral("离线"));
    QCOMPARE(screen->bodyState(), QStringLiteral("rows"));
    QCOMPARE(screen->items().size(), 2);
    QVERIFY(visibleTexts(screen, QStringLiteral("callsError")).isEmpty());

    QTest::mouseClick(screen->tileFor(2)->infoButton(), Qt::LeftButton);
    // The location carries the peer's id, 102, and not the record's id, 2.
    QCOMPARE(script.pushed, QStringList({QStringLiteral("/calls/peer/102")}));
}

void CallHistoryScreensTest::rowDrawer_data() {
    QTest::addColumn<double>("startWidth");
    QTest::addColumn<double>("drag");
    QTest::addColumn<double>("velocity");
    QTest::addColumn<bool>("open");

    // Widths are in pixels and the drawer is 80 wide. Negative drags and velocities point left,
    // the opening direction. In a slow release the width left showing decides.
    QTest::newRow("40 px released slowly opens") << 0.0 << -40.0 << 0.0 << true;
    QTest::newRow("32 px is the threshold") << 0.0 << -32.0 << 0.0 << true;
    QTest::newRow("20 px released slowly closes") << 0.0 << -20.0 << 0.0 << false;
    // Four pixels are far below the threshold, so only the speed can open this row.
    QTest::newRow("fast left fling opens from anywhere") << 0.0 << -4.0 << -500.0 << true;
    // 75 of 80 pixels still show, which would keep the row open on a slow release; the rightward
    // speed of 500 overrides that.
    QTest::newRow("right fling at 500 closes an open row") << 80.0 << 5.0 << 500.0 << false;
    // 80 - 20 leaves 60, above the threshold of 32, and a speed of 100 is too low to count as a
    // fling.
    QTest::newRow("slow right drag of an open row stays open") << 80.0 << 20.0 << 100.0 << true;
    QTest::newRow("rightwards past closed stays closed") << 0.0 << 30.0 << 0.0 << false;
}

void CallHistoryScreensTest::rowDrawer() {
    QFETCH(double, startWidth);
    QFETCH(double, drag);
    QFETCH(double, velocity);
    QFETCH(bool, open);
    QList<bool> reported;
    CallListTile::Callbacks callbacks;
    callbacks.openChanged = [&](bool value) { reported.append(value); };
    CallListTile tile(call(1, QStringLiteral("a"), true, true), startWidth > 0, callbacks);
    tile.resize(400, CallListTile::rowHeight);
    tile.dragUpdate(drag);
    // During the drag the value follows the finger and is held between closed and open: from 0, a
    // drag of -40 gives 40 / 80 = 0.5, and a drag of +30 stays at 0.
    QCOMPARE(tile.animationValue(), std::clamp(startWidth - drag, 0.0, 80.0) / 80.0);
    tile.dragEnd(velocity);
    // The release reports exactly one decision, even when the row ends as it began, as in the 20
    // px row. A listener has to cope with a repeated false.
    QCOMPARE(reported, QList<bool>({open}));
    // Checked without waiting, so the revealed width must take its final value at the release and
    // not when the animation ends.
    QCOMPARE(tile.revealedWidth(), open ? 80 : 0);
    QCOMPARE(tile.animationTarget(), open ? 1.0 : 0.0);
}

void CallHistoryScreensTest::oneRowOpenAndTaps() {
    Script script;
    Window w;
    auto* screen = w.hold(new CallsScreen(script.tabHooks()));
    CallHistoryPage page;
    page.items = {call(1, QStringLiteral("a"), true, true), call(2, QStringLiteral("b"), false, false)};
    script.answer(0, page);
    CallListTile* a = screen->tileFor(1);
    CallListTile* b = screen->tileFor(2);

    a->dragUpdate(-40);
    a->dragEnd(0);
    QCOMPARE(screen->openRowId(), std::optional<qint64>(1));
    // Opening b has to close a: the screen keeps a single open id, and a's tile is told to go back
    // as well.
    b->dragUpdate(-50);
    b->dragEnd(0);
    QCOMPARE(screen->openRowId(), std::optional<qint64>(2));
    QCOMPARE(a->animationTarget(), 0.0);
    QCOMPARE(a->revealedWidth(), 0);

    // A tap with a row open only closes it; the next one calls back with the row's media type.
    QTest::mouseClick(a->content(), Qt::LeftButton, {}, QPoint(100, 30));
    // The tap lands on a while b is the open one. It closes b and starts no call, so a tap meant
    // to dismiss the drawer cannot ring anyone.
    QVERIFY(!screen->openRowId());
    QCOMPARE(b->animationTarget(), 0.0);
    QVERIFY(script.calls.isEmpty());
    QTest::mouseClick(a->content(), Qt::LeftButton, {}, QPoint(100, 30));
    QTest::mouseClick(b->content(), Qt::LeftButton, {}, QPoint(100, 30));
    QCOMPARE(script.calls, QStringList({QStringLiteral("101:video"), QStringLiteral("102:voice")}));
}

void CallHistoryScreensTest::mouseFlingOpensARow() {
    Script script;
    Window w;
    auto* screen = w.hold(new CallsScreen(script.tabHooks()));
    CallHistoryPage page;
    page.items = {call(1, QStringLiteral("a"), true, true)};
    script.answer(0, page);
    QWidget* content = screen->tileFor(1)->content();
    // Moves a millisecond apart: a quick leftward swipe.
    QTest::mousePress(content, Qt::LeftButton, {}, QPoint(300, 30));
    // The whole swipe covers 30 pixels, from 300 to 270, just under the 32 that would open the row
    // on a slow release. Only the measured speed can open it, which is what this test is after.
    for (int x = 290; x >= 270; x -= 10) {
        QTest::mouseMove(content, QPoint(x, 30));
    }
    QTest::mouseRelease(content, Qt::LeftButton, {}, QPoint(270, 30));
    QCOMPARE(screen->openRowId(), std::optional<qint64>(1));
    // The release that ends a drag must not count as a tap too, or each swipe would also call the
    // peer.
    QVERIFY(script.calls.isEmpty());
}

void CallHistoryScreensTest::deletingTheOpenRow() {
    Script script;
    Window w;
    auto* screen = w.hold(new CallsScreen(script.tabHooks()));
    CallHistoryPage page;
    page.items = {call(1, QStringLiteral("a"), true, true), call(2, QStringLiteral("b"), true, true)};
    script.answer(0, page);

    script.deleteFailure = QStringLiteral("Exception: 通话记录不存在");
    // Opens the drawer through the screen's handler, which spares the test a simulated drag.
    screen->onDrawerOpenChanged(2, true);
    QTest::mouseClick(screen->tileFor(2)->deleteButton(), Qt::LeftButton);
    QCOMPARE(script.feedback, QStringList({QStringLiteral("通话记录不存在")}));
    // A refused deletion leaves the row in place, so the list changes only after the service has
    // agreed.
    QCOMPARE(screen->items().size(), 2);

    script.deleteFailure.reset();
    QTest::mouseClick(screen->tileFor(2)->deleteButton(), Qt::LeftButton);
    QCOMPARE(script.deleted, QList<qint64>({2, 2}));
    QCOMPARE(script.feedback.last(), QStringLiteral("已删除"));
    QCOMPARE(screen->items().size(), 1);
    // The open id must go with its row. If it stayed, the next tap on another row would only close
    // a drawer that no longer exists.
    QVERIFY(!screen->openRowId());
    QVERIFY(!screen->tileFor(2));
    QCOMPARE(screen->tileFor(1)->animationTarget(), 0.0);
}

void CallHistoryScreensTest::pagingRules() {
    Script script;
    Window w;
    auto* screen = w.hold(new CallsScreen(script.tabHooks()));
    script.answer(0, pageOf(1, 50, true));
    QCOMPARE(screen->items().size(), 50);

    // Scrolling near the end asks for page 2 once, however often it scrolls meanwhile.
    QScrollBar* bar = screen->list()->verticalScrollBar();
    // Ten pixels short of the trigger distance nothing is asked; exactly at the distance, two
    // lines on, it is. The limit itself counts as near the end.
    bar->setValue(bar->maximum() - CallsScreen::loadMoreDistance - 10);
    QCOMPARE(script.pagesAsked, QList<int>({1}));
    bar->setValue(bar->maximum() - CallsScreen::loadMoreDistance);
    QCOMPARE(script.pagesAsked, QList<int>({1, 2}));
    QVERIFY(screen->isLoadingMore());
    QVERIFY(screen->findChild<QWidget*>(QStringLiteral("callsMoreSpinner")));
    bar->setValue(bar->maximum());
    // The scroll to the bottom and this direct call both arrive while page 2 is still open. The
    // call must return at once without a request; if it waited for the page, runTask could not
    // finish here.
    runTask(screen->loadMore());
    QCOMPARE(script.pagesAsked, QList<int>({1, 2}));

    // A failed page is silent and asked for again by the next scroll.
    script.refuse(1, QStringLiteral("失败"));
    QVERIFY(script.feedback.isEmpty());
    // The page number moves on only after a page has arrived, so the next attempt asks for 2 again
    // and skips nothing.
    QCOMPARE(screen->page(), 1);
    // One pixel above the end, so that the value differs from the earlier one: a scroll bar emits
    // nothing when it is set to the value it already has.
    bar->setValue(bar->maximum() - 1);
    QCOMPARE(script.pagesAsked, QList<int>({1, 2, 2}));
    script.answer(2, pageOf(51, 3, false));
    QCOMPARE(screen->page(), 2);
    QCOMPARE(screen->items().size(), 53);
    QVERIFY(!screen->hasMore());
    bar->setValue(bar->maximum());
    // With hasMore false even the very bottom sends no request.
    QCOMPARE(script.pagesAsked.size(), 3);
}

void CallHistoryScreensTest::reloadSupersedesAPageLoad() {
    Script script;
    Window w;
    auto* screen = w.hold(new CallsScreen(script.tabHooks()));
    script.answer(0, pageOf(1, 50, true));
    // Held open on purpose. From here the request indices are 0 for the first list, 1 for this
    // page 2, 2 for the reload and 3 for the new page 2.
    TaskProbe<void> more(screen->loadMore());
    QCOMPARE(script.pagesAsked, QList<int>({1, 2}));
    screen->list()->onPullRefresh();
    QCOMPARE(script.pagesAsked, QList<int>({1, 2, 1}));
    // The late page of the old list is dropped: no duplicates, no page moved on.
    script.answer(1, pageOf(51, 50, true));
    // The superseded load still has to finish, or whoever awaits it would hang; only its result is
    // thrown away.
    QVERIFY(more.isDone());
    QCOMPARE(screen->items().size(), 50);
    QCOMPARE(screen->page(), 1);
    script.answer(2, pageOf(1, 50, true));
    QCOMPARE(screen->items().size(), 50);
    // Count and last id together show that the reload replaced the rows: an appended page would
    // give 100 rows.
    QCOMPARE(screen->items().last().id, qint64(50));
    // The fresh list pages on from its own first page.
    TaskProbe<void> next(screen->loadMore());
    // The dropped load must not leave the screen marked as loading, or this request would never be
    // sent. It asks for 2, not 3, since the reload started the count again.
    QCOMPARE(script.pagesAsked, QList<int>({1, 2, 1, 2}));
    script.answer(3, pageOf(51, 1, false));
    QVERIFY(next.isDone());
    QCOMPARE(screen->items().size(), 51);
    QCOMPARE(screen->page(), 2);
}

void CallHistoryScreensTest::callBackFeedback() {
    Script script;
    Window w;
    auto* screen = w.hold(new CallsScreen(script.tabHooks()));
    CallHistoryPage page;
    page.items = {call(1, QStringLiteral("a"), false, true, true)};
    script.answer(0, page);
    script.callFailure = QStringLiteral("Exception: 对方不在线");
    QTest::mouseClick(screen->tileFor(1)->content(), Qt::LeftButton, {}, QPoint(100, 30));
    // The attempt is logged before it fails. An incoming missed video call is returned as video,
    // so the media type comes from the row, not from its direction or status.
    QCOMPARE(script.calls, QStringList({QStringLiteral("101:video")}));
    QCOMPARE(script.feedback, QStringList({QStringLiteral("对方不在线")}));
    QCOMPARE(screen->items().size(), 1);
}

void CallHistoryScreensTest::peerPageStates() {
    Script script;
    Window w;
    auto* screen = w.hold(new CallPeerDetailScreen(42, script.peerHooks()));
    QCOMPARE(screen->bodyState(), QStringLiteral("spinner"));
    script.details[0].fail(std::make_exception_ptr(std::runtime_error("Exception: 加载通话详情失败")));
    QCOMPARE(screen->bodyState(), QStringLiteral("error"));
    QCOMPARE(visibleTexts(screen, QStringLiteral("callPeerError")), QStringList({QStringLiteral("加载通话详情失败")}));
    QVERIFY(!screen->detail());
    // No actions before a load succeeds.
    runTask(screen->startCall(true));
    screen->openChat();
    QVERIFY(script.calls.isEmpty());
    QVERIFY(script.chats.isEmpty());

    QTest::mouseClick(screen->findChild<QPushButton*>(QStringLiteral("callPeerRetry")), Qt::LeftButton);
    QCOMPARE(script.details.size(), 2);
    script.details[1].complete(peer(QString(), {call(1, QStringLiteral("p"), true, true, false, "completed", 75),
                                                call(2, QStringLiteral("p"), true, true, true, "busy")}));
    QCOMPARE(screen->bodyState(), QStringLiteral("content"));
    // With no name the two places fall back differently: the title bar uses a fixed text, the
    // header shows the id 42.
    QCOMPARE(screen->titleText(), QStringLiteral("通话信息"));
    QCOMPARE(visibleTexts(screen, QStringLiteral("callPeerName")), QStringList({QStringLiteral("42")}));
    QCOMPARE(visibleTexts(screen, QStringLiteral("callPeerAccount")), QStringList({QStringLiteral("acct42")}));
    QStringList titles = visibleTexts(screen, QStringLiteral("callPeerRowTitle"));
    QCOMPARE(titles, QStringList({QStringLiteral("呼出视频通话"), QStringLiteral("未接通视频通话")}));
    const QStringList subtitles = visibleTexts(screen, QStringLiteral("callPeerRowSubtitle"));
    // 75 seconds become 1 minute 15. The busy call has duration 0 and so gets no duration part.
    QVERIFY(subtitles[0].endsWith(QStringLiteral(" · 1分15秒")));
    QVERIFY(!subtitles[1].contains(QStringLiteral(" · ")));
}

void CallHistoryScreensTest::outsideTextsShowAsTyped_data() {
    QTest::addColumn<QString>("place");
    QTest::addColumn<QString>("text");
    const QString picture = QStringLiteral("<img src=/etc/hostname>");
    const QString bold = QStringLiteral("<b>Ben</b> & co");
    // Each place is also the object name of the label to look up, tileTitle excepted, which the
    // test maps itself. A label renamed in a screen has to be renamed here.
    for (const char* place : {"tileTitle", "pageTitle", "callPeerName", "callPeerAccount", "callPeerAbout",
                              "callPeerError", "callsError"}) {
        QTest::addRow("%s picture", place) << QString::fromLatin1(place) << picture;
        QTest::addRow("%s bold", place) << QString::fromLatin1(place) << bold;
    }
}

void CallHistoryScreensTest::outsideTextsShowAsTyped() {
    QFETCH(QString, place);
    QFETCH(QString, text);
    Script script;
    Window w;
    QWidget* root = nullptr;
    QString objectName = place;
    if (place == u"tileTitle") {
        // The tile is tested alone, with no callbacks set, since only its title matters.
        root = w.hold(new CallListTile(call(1, text, true, false), false, {}));
        objectName = QStringLiteral("callTileTitle");
    } else if (place == u"callsError") {
        root = w.hold(new CallsScreen(script.tabHooks()));
        script.refuse(0, text);
    } else {
        root = w.hold(new CallPeerDetailScreen(42, script.peerHooks()));
        if (place == u"callPeerError") {
            script.details[0].fail(std::make_exception_ptr(std::runtime_error(text.toStdString())));
        } else {
            // One answer puts the text into name, account and about together, which serves the
            // page title and the three header labels without a branch for each.
            CallPeerDetail detail = peer(text, {});
            detail.peerAccount = text;
            detail.about = text;
            script.details[0].complete(detail);
        }
    }
    QLabel* label = root->findChild<QLabel*>(objectName);
    QVERIFY(label);
    QCOMPARE(labelAsShown(label), text);
}

void CallHistoryScreensTest::peerPageRefresh() {
    Script script;
    Window w;
    auto* screen = w.hold(new CallPeerDetailScreen(42, script.peerHooks()));
    script.details[0].complete(peer(QStringLiteral("Ben"), {call(1, QStringLiteral("Ben"), true, false)}));
    QCOMPARE(screen->titleText(), QStringLiteral("Ben"));

    // Two quick pulls send one request.
    screen->callList()->onPullRefresh();
    screen->callList()->onPullRefresh();
    // One request from the initial load and one from the two pulls: the second pull is ignored
    // while the first is still unanswered.
    QCOMPARE(script.details.size(), 2);
    script.details[1].fail(std::make_exception_ptr(std::runtime_error("Exception: 网络错误")));
    // Once content is shown, a failed refresh appears as passing feedback and keeps the calls. The
    // full error page is only for a first load that fails.
    QCOMPARE(script.feedback, QStringList({QStringLiteral("网络错误")}));
    QCOMPARE(screen->calls().size(), 1);
    QCOMPARE(screen->bodyState(), QStringLiteral("content"));

    // A refresh replaces the calls and keeps the header of the first load.
    screen->callList()->onPullRefresh();
    script.details[2].complete(peer(QStringLiteral("Renamed"), {}));
    QVERIFY(screen->calls().isEmpty());
    // The answer said "Renamed", but a refresh takes over only the calls, so the title and the
    // header both keep "Ben".
    QCOMPARE(screen->titleText(), QStringLiteral("Ben"));
    QCOMPARE(visibleTexts(screen, QStringLiteral("callPeerName")), QStringList({QStringLiteral("Ben")}));
    QCOMPARE(visibleTexts(screen, QStringLiteral("callPeerNoCalls")), QStringList({QStringLiteral("暂无通话")}));
}

void CallHistoryScreensTest::peerPageActions() {
    Script script;
    Window w;
    auto* screen = w.hold(new CallPeerDetailScreen(42, script.peerHooks()));
    script.details[0].complete(peer(QStringLiteral("Ben"), {}));
    QTest::mouseClick(screen->findChild<QPushButton*>(QStringLiteral("callPeerChat")), Qt::LeftButton);
    QTest::mouseClick(screen->findChild<QPushButton*>(QStringLiteral("callPeerVoice")), Qt::LeftButton);
    // Set between the two clicks, so the voice call succeeds and only the video call fails. Both
    // appear in the log, but just one message is shown.
    script.callFailure = QStringLiteral("Exception: 正在群语音中，无法发起通话");
    QTest::mouseClick(screen->findChild<QPushButton*>(QStringLiteral("callPeerVideo")), Qt::LeftButton);
    QCOMPARE(script.chats, QList<qint64>({42}));
    QCOMPARE(script.calls, QStringList({QStringLiteral("42:voice"), QStringLiteral("42:video")}));
    QCOMPARE(script.feedback, QStringList({QStringLiteral("正在群语音中，无法发起通话")}));
}

void CallHistoryScreensTest::screenshots() {
    Script script;
    {
        Window w;
        auto* screen = w.hold(new CallsScreen(script.tabHooks()));
        CallHistoryPage page;
        page.items = {call(1, QStringLiteral("Alice Chen"), true, true),
                      call(2, QStringLiteral("Bob Li"), false, true),
                      call(3, QStringLiteral("Bob Li"), false, true, true, "timeout"),
                      call(4, QStringLiteral("Carol"), true, false, true, "rejected"),
                      call(5, QString(), true, true, true, "cancelled")};
        script.answer(0, page);
        screen->onDrawerOpenChanged(2, true);
        CallListTile* open = screen->tileFor(2);
        // Waits for the drawer to come to rest; a grab taken earlier would catch it half open and
        // differ from run to run.
        QTRY_VERIFY(!open->isAnimating());
        QCOMPARE(open->content()->x(), -CallListTile::actionWidth);
        saveTestScreenshot(w.window.grab(), QStringLiteral("calls_tab"));
    }
    {
        Window w;
        // The script is reused from the first block. That works because the peer page has its own
        // list of requests, still empty, so its load is index 0.
        auto* screen = w.hold(new CallPeerDetailScreen(42, script.peerHooks()));
        script.details[0].complete(peer(QStringLiteral("Bob Li"),
                                        {call(1, QStringLiteral("Bob Li"), true, true, false, "completed", 75),
                                         call(2, QStringLiteral("Bob Li"), false, false, false, "completed", 59),
                                         call(3, QStringLiteral("Bob Li"), false, true, true, "timeout"),
                                         call(4, QStringLiteral("Bob Li"), true, false, true, "rejected")}));
        QCOMPARE(screen->bodyState(), QStringLiteral("content"));
        saveTestScreenshot(w.window.grab(), QStringLiteral("call_peer_detail"));
    }
}

PELORA_TEST_MAIN(CallHistoryScreensTest)
#include "call_history_screens_test.moc"
