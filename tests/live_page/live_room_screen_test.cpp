// The live room page over a real controller: the phase layers and what they show, the room overlay's values
// (the fans subtitle with following, counts), the network banners and the manual reconnect, the living
// host's way out through the end-of-live question, the snack bar, what a chat line may open, and which
// layers repaint on the ticker and on a like.

#include "live/live_format.h"
#include "live_room_screen_rig.h"
#include "local_service/object_storage.h"
#include "main/test_registry.h"
#include "repositories/upload_config_repository.h"
#include "screens/live/live_room_layers.h"
#include "support/test_screenshot.h"
#include "utils/async/completer.h"
#include "utils/network_image_cache.h"
#include "widgets/live/live_avatar.h"
#include "widgets/live/live_chat_list.h"
#include "widgets/live/live_entry_banner_layer.h"
#include "widgets/live/live_like_hearts.h"
#include "widgets/live/live_stream_layout.h"
#include "widgets/live/live_top_bar.h"
#include "widgets/progress_ring.h"
#include "widgets/snack_bar_host.h"

#include <QBuffer>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <memory>
#include <stdexcept>

using roomscreen::PaintLog;
using roomscreen::ScreenRig;

namespace {

bool roomPageShown(const QWidget* widget) {
    return widget && widget->isVisibleTo(widget->window());
}

void roomPageShot(LiveRoomScreen* page, const QString& name) {
    saveTestScreenshot(page->grab(), QStringLiteral("live_room_") + name);
}

// The canvas widget the page shows for a stream, if any.
QWidget* roomPageCanvas(const LiveRoomScreen* page, const QString& streamId) {
    LiveStreamViewManager* views = page->controller()->views();
    return views ? qobject_cast<QWidget*>(views->viewOf(streamId)) : nullptr;
}

QCoro::Task<std::optional<LiveUserCardAction>> roomPageNoteCard(std::shared_ptr<QList<qint64>> cards,
                                                                qint64 userId) {
    cards->append(userId);
    co_return std::nullopt;
}

void roomPagePressBack(LiveRoomScreen* page) {
    QTest::keyClick(page, Qt::Key_Escape);
    drainEvents();
}

} // namespace

class LiveRoomScreenTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void viewerSeesTheHostFillThePage();
    void fansFollowTheStay_data();
    void fansFollowTheStay();
    void phaseLayers_data();
    void phaseLayers();
    void backdropShowsOnlyWithoutSeats();
    void networkBannersAndReconnect_data();
    void networkBannersAndReconnect();
    void livingHostLeavesThroughTheQuestion();
    void hostBeforeLivingLeavesAtOnce();
    void toastsReplaceEachOtherAndStripTheirPrefix();
    void chatTapsOpenOnlyWellFormedIds_data();
    void chatTapsOpenOnlyWellFormedIds();
    void tickRepaintsOnlyTheSubtitle();
    void likeRepaintsOnlyTheHearts();
};

void LiveRoomScreenTest::viewerSeesTheHostFillThePage() {
    ScreenRig rig;
    QVERIFY(rig.start(QStringLiteral("bob")));
    QVERIFY(rig.aliceLiving(true));
    rig.setAliceFans(9999, false);

    LiveRoomScreen* page = rig.open(liverig::kAliceRoom);
    QVERIFY(!page->isHostMode());
    // The spinner first; nothing of the room before its detail.
    QVERIFY(roomPageShown(page->spinner()));
    QVERIFY(!roomPageShown(page->roomOverlay()));
    QVERIFY(!roomPageShown(page->messageOverlay()));

    QVERIFY(rig.settle(
        [&] { return rig.phaseIs(LiveRoomPhase::living) && roomPageCanvas(page, roomscreen::kHostStream); }));
    rig.pass(500);
    QVERIFY(!roomPageShown(page->spinner()));
    QVERIFY(roomPageShown(page->roomOverlay()));
    QVERIFY(!roomPageShown(page->waitingHint()));
    // One seat: the host's canvas covers the whole page.
    QWidget* tile = page->streamLayout()->tileOf(roomscreen::kHostStream);
    QVERIFY(tile);
    QCOMPARE(tile->geometry(), page->streamLayout()->rect());
    QCOMPARE(page->streamLayout()->geometry(), page->rect());
    QWidget* canvas = roomPageCanvas(page, roomscreen::kHostStream);
    QVERIFY(tile->isAncestorOf(canvas));
    QVERIFY(roomPageShown(canvas));
    QCOMPARE(canvas->mapTo(page, QPoint(0, 0)), QPoint(0, 0));
    QCOMPARE(canvas->size(), page->size());
    QVERIFY(!page->backdrop()->isActive());
    QCOMPARE(page->topBar()->subtitle(), QStringLiteral("粉丝 9999"));
    QVERIFY(page->topBar()->followShown());
    roomPageShot(page, QStringLiteral("one_seat_living"));
}

void LiveRoomScreenTest::fansFollowTheStay_data() {
    QTest::addColumn<bool>("followedAtEntry");
    QTest::addColumn<QString>("refusal"); // the service's refusal of the change, if any
    QTest::addColumn<QString>("after");
    QTest::addColumn<bool>("followShownAfter");

    // 9999 fans in the detail either way; bob among them when he followed before.
    QTest::newRow("follows in the room") << false << QString() << "粉丝 1.0万" << false;
    QTest::newRow("followed before, unfollows") << true << QString() << "粉丝 9999" << true;
    QTest::newRow("follow refused") << false << "关注失败，请稍后再试"
                                    << "粉丝 9999" << true;
}

// Only a follow made during this stay adds one to the detail's figure.
void LiveRoomScreenTest::fansFollowTheStay() {
    QFETCH(bool, followedAtEntry);
    QFETCH(QString, refusal);
    QFETCH(QString, after);
    QFETCH(bool, followShownAfter);

    ScreenRig rig;
    QVERIFY(rig.start(QStringLiteral("bob")));
    QVERIFY(rig.aliceLiving(true));
    rig.setAliceFans(9999, followedAtEntry);
    LiveRoomScreen* page = rig.open(liverig::kAliceRoom);
    QVERIFY(rig.settle([&] { return rig.phaseIs(LiveRoomPhase::living); }));
    QCOMPARE(page->topBar()->subtitle(), QStringLiteral("粉丝 9999"));
    QCOMPARE(page->topBar()->followShown(), !followedAtEntry);

    const QString route = followedAtEntry ? QStringLiteral("/live/unfollow") : QStringLiteral("/live/follow");
    if (!refusal.isEmpty()) {
        rig.session.knobs().refuse(rig.session.route(route), refusal, 1);
    }
    if (followedAtEntry) {
        // The card that unfollows comes with the room's bars; the controller's change is what the page
        // follows.
        QCOMPARE(rig.session.outcome(rig.room()->toggleFollow()), QStringLiteral("<ok>"));
    } else {
        Q_EMIT page->topBar()->followClicked();
    }
    QVERIFY(rig.settle([&] { return rig.session.requests(route) == 1 && !rig.room()->followBusy(); }));
    QCOMPARE(page->topBar()->subtitle(), after);
    QCOMPARE(page->topBar()->followShown(), followShownAfter);
    QCOMPARE(page->snackBar()->isShowing(), !refusal.isEmpty());
    if (!refusal.isEmpty()) {
        QCOMPARE(page->snackBar()->currentText(), refusal);
    }
}

void LiveRoomScreenTest::phaseLayers_data() {
    QTest::addColumn<QString>("situation");
    QTest::addColumn<QString>("message");  // the message overlay's text; empty: not shown
    QTest::addColumn<QString>("hostName"); // the host shown on it
    QTest::addColumn<bool>("overlay");     // the room overlay
    QTest::addColumn<bool>("waitingHint");
    QTest::addColumn<bool>("spinner");

    QTest::newRow("entry refused") << "refused"
                                   << "房间不存在" << QString() << false << false << false;
    // A refusal without words shows the entry's own text rather than an empty cover.
    QTest::newRow("blank refusal") << "blank"
                                   << "进入直播间失败" << QString() << false << false << false;
    QTest::newRow("no such room") << "missing"
                                  << "直播间不存在" << QString() << false << false << false;
    QTest::newRow("ended for a viewer") << "ended"
                                        << "直播已结束"
                                        << "Nick alice" << false << false << false;
    QTest::newRow("host away") << "waiting" << QString() << QString() << true << true << false;
    QTest::newRow("before the detail") << "held" << QString() << QString() << false << false << true;
}

void LiveRoomScreenTest::phaseLayers() {
    QFETCH(QString, situation);
    QFETCH(QString, message);
    QFETCH(QString, hostName);
    QFETCH(bool, overlay);
    QFETCH(bool, waitingHint);
    QFETCH(bool, spinner);

    ScreenRig rig;
    QVERIFY(rig.start(QStringLiteral("bob")));
    if (situation == u"ended") {
        QVERIFY(rig.aliceLiving(true));
    }
    qint64 roomId = liverig::kAliceRoom;
    const QString enter = rig.session.route(QStringLiteral("/live/enter"));
    if (situation == u"refused") {
        rig.session.knobs().refuse(enter, QStringLiteral("房间不存在"), 1);
    } else if (situation == u"blank") {
        rig.session.knobs().refuse(enter, QStringLiteral("  "), 1);
    } else if (situation == u"missing") {
        roomId = 4242;
    } else if (situation == u"held") {
        rig.session.knobs().setDelay(enter, 60'000);
    }
    LiveRoomScreen* page = rig.open(roomId);
    if (situation == u"held") {
        rig.pass(3'000);
        QCOMPARE(rig.session.requests(QStringLiteral("/live/enter")), 1);
    } else {
        QVERIFY(rig.settle([&] { return !rig.phaseIs(LiveRoomPhase::loading); }));
    }
    if (situation == u"ended") {
        QVERIFY(rig.phaseIs(LiveRoomPhase::living));
        rig.session.desk().endLive(liverig::kAliceRoom, QStringLiteral("host"));
        QVERIFY(rig.settle([&] { return rig.phaseIs(LiveRoomPhase::ended); }));
    }

    QCOMPARE(roomPageShown(page->messageOverlay()), !message.isEmpty());
    QCOMPARE(roomPageShown(page->roomOverlay()), overlay);
    QCOMPARE(roomPageShown(page->waitingHint()), waitingHint);
    QCOMPARE(roomPageShown(page->spinner()), spinner);
    // The backdrop, the seats and the shade are there in every phase.
    QVERIFY(roomPageShown(page->backdrop()));
    QVERIFY(roomPageShown(page->streamLayout()));
    QVERIFY(roomPageShown(page->edgeShade()));
    if (waitingHint) {
        QCOMPARE(page->waitingHint()->text(), QStringLiteral("主播暂时不在，稍后再来吧"));
        roomPageShot(page, QStringLiteral("waiting"));
    }
    if (message.isEmpty()) {
        return;
    }
    MessageOverlay* shown = page->messageOverlay();
    QCOMPARE(shown->text(), message);
    QCOMPARE(shown->hostName(), hostName);
    QCOMPARE(roomPageShown(shown->hostAvatar()), !hostName.isEmpty());
    QCOMPARE(shown->backButton()->text(), QStringLiteral("返回"));
    QVERIFY(shown->backButton()->width() >= 160 && shown->backButton()->height() >= 44);
    if (situation == u"ended") {
        roomPageShot(page, QStringLiteral("ended"));
    }
    QTest::mouseClick(shown->backButton(), Qt::LeftButton);
    QCOMPARE(rig.pops, 1);
}

void LiveRoomScreenTest::backdropShowsOnlyWithoutSeats() {
    ScreenRig rig;
    QVERIFY(rig.start(QStringLiteral("bob")));
    const QString objectKey = QStringLiteral("live/cover-1024.png");
    QImage cover(60, 40, QImage::Format_RGB32);
    cover.fill(QColor(0xE0, 0x60, 0x20));
    QByteArray png;
    QBuffer buffer(&png);
    QVERIFY(buffer.open(QIODevice::WriteOnly));
    QVERIFY(cover.save(&buffer, "PNG"));
    rig.session.live.service().storage().putObject(objectKey, png);
    QVERIFY(runTask(UploadConfigRepository::refresh()));
    NetworkImageCache::instance().clear();
    rig.session.desk().room(liverig::kAliceRoom)->coverUrl = objectKey;

    LiveRoomScreen* page = rig.open(liverig::kAliceRoom);
    QVERIFY(rig.settle([&] { return rig.phaseIs(LiveRoomPhase::waiting); }));
    QCOMPARE(page->backdrop()->address(), liveMediaUrl(objectKey));
    QVERIFY(page->backdrop()->isActive());
    QVERIFY(pumpUntil([&] { return page->backdrop()->showsPicture(); }));
    // Blurred: the picture's colour, no edge of it.
    const QImage shown = page->grab().toImage();
    QVERIFY(shown.pixelColor(roomscreen::kPageWidth / 2, roomscreen::kPageHeight / 2).red() > 120);
    roomPageShot(page, QStringLiteral("backdrop"));

    auto alice =
        rig.session.peer(QString::number(liverig::kAlice), roomscreen::kRoomNo, roomscreen::kHostStream);
    QVERIFY(rig.settle([&] { return rig.phaseIs(LiveRoomPhase::living); }));
    QVERIFY(!page->backdrop()->isActive());
    QVERIFY(!page->backdrop()->showsPicture());
}

void LiveRoomScreenTest::networkBannersAndReconnect_data() {
    QTest::addColumn<bool>("host");
    QTest::addColumn<QString>("hint");
    QTest::addColumn<QString>("leave");

    QTest::newRow("viewer") << false << "请检查网络后重新连接"
                            << "退出直播间";
    QTest::newRow("host") << true << "观众暂时看不到你的画面，请检查网络后重新连接"
                          << "结束直播";
}

void LiveRoomScreenTest::networkBannersAndReconnect() {
    QFETCH(bool, host);
    QFETCH(QString, hint);
    QFETCH(QString, leave);

    ScreenRig rig;
    QVERIFY(rig.start(host ? QStringLiteral("alice") : QStringLiteral("bob")));
    if (!host) {
        QVERIFY(rig.aliceLiving(true));
    }
    LiveRoomScreen* page = rig.open(host ? std::nullopt : std::optional<qint64>(liverig::kAliceRoom));
    if (host) {
        QVERIFY(rig.settle([&] { return rig.phaseIs(LiveRoomPhase::preview); }));
        QCOMPARE(rig.session.outcome(rig.room()->startLive(QString())), QStringLiteral("<ok>"));
    }
    QVERIFY(rig.settle([&] { return rig.phaseIs(LiveRoomPhase::living); }));
    QVERIFY(!roomPageShown(page->reconnectingBanner()));
    QVERIFY(!roomPageShown(page->netFailedOverlay()));

    LoopbackRtcEngine* engine = rig.session.engine;
    engine->interrupt();
    QVERIFY(rig.settle([&] { return rig.room()->netState() == LiveNetState::reconnecting; }));
    QVERIFY(roomPageShown(page->reconnectingBanner()));
    QCOMPARE(page->reconnectingBanner()->text(), QStringLiteral("网络不稳定，正在重连…"));
    QVERIFY(!roomPageShown(page->netFailedOverlay()));

    engine->restore(false);
    QVERIFY(rig.settle([&] { return rig.room()->netState() == LiveNetState::failed; }));
    NetFailedOverlay* failed = page->netFailedOverlay();
    QVERIFY(roomPageShown(failed));
    QVERIFY(!roomPageShown(page->reconnectingBanner()));
    QCOMPARE(failed->title(), QStringLiteral("网络连接已断开"));
    QCOMPARE(failed->hint(), hint);
    QCOMPARE(failed->reconnectButton()->text(), QStringLiteral("重新连接"));
    QCOMPARE(failed->leaveButton()->text(), leave);
    QCOMPARE(failed->geometry(), page->rect());
    roomPageShot(page, host ? QStringLiteral("network_lost_host") : QStringLiteral("network_lost"));

    // A refused login: the reconnect fails with its own words and the cover stays.
    engine->failLogin(1002001);
    QTest::mouseClick(failed->reconnectButton(), Qt::LeftButton);
    QVERIFY(rig.settle([&] { return page->snackBar()->isShowing(); }));
    QCOMPARE(page->snackBar()->currentText(), QStringLiteral("重连失败，请检查网络后重试"));
    QVERIFY(roomPageShown(failed));
    QVERIFY(failed->reconnectButton()->isEnabled());

    // While the reconnect runs both buttons are disabled and the spinner stands in for the label.
    engine->delayLogin(5'000);
    QTest::mouseClick(failed->reconnectButton(), Qt::LeftButton);
    QVERIFY(rig.settle([&] { return rig.room()->reconnecting(); }));
    QVERIFY(failed->busy());
    QVERIFY(!failed->reconnectButton()->isEnabled());
    QVERIFY(!failed->leaveButton()->isEnabled());
    QVERIFY(failed->reconnectButton()->text().isEmpty());
    QVERIFY(roomPageShown(failed->reconnectButton()->findChild<ProgressRing*>()));
    // A click on the disabled leave does nothing.
    QTest::mouseClick(failed->leaveButton(), Qt::LeftButton);
    QCOMPARE(rig.pops, 0);
    QVERIFY(!rig.question());
    QVERIFY(rig.settle([&] { return rig.room()->netState() == LiveNetState::connected; }));
    QVERIFY(!roomPageShown(failed));
    QVERIFY(!failed->busy());
    QCOMPARE(rig.room()->phase(), LiveRoomPhase::living);
}

void LiveRoomScreenTest::livingHostLeavesThroughTheQuestion() {
    ScreenRig rig;
    QVERIFY(rig.start(QStringLiteral("alice")));
    LiveRoomScreen* page = rig.open(std::nullopt);
    QVERIFY(page->isHostMode());
    QVERIFY(rig.settle([&] { return rig.phaseIs(LiveRoomPhase::preview); }));
    QCOMPARE(rig.session.outcome(rig.room()->startLive(QString())), QStringLiteral("<ok>"));
    QVERIFY(rig.phaseIs(LiveRoomPhase::living));
    const QString stop = rig.session.route(QStringLiteral("/live/stop"));

    // "再播一会" keeps the live and the page.
    roomPagePressBack(page);
    ConfirmDialog* question = rig.question();
    QVERIFY(question);
    QCOMPARE(question->titleLabel()->text(), QStringLiteral("结束直播"));
    QCOMPARE(question->bodyLabel()->text(), QStringLiteral("确定要结束本场直播吗？"));
    QCOMPARE(question->cancelButton()->text(), QStringLiteral("再播一会"));
    QCOMPARE(question->confirmButton()->text(), QStringLiteral("结束"));
    // A second back while it is open asks nothing more.
    QTest::mouseClick(page, Qt::BackButton);
    drainEvents();
    QCOMPARE(page->window()->findChildren<ConfirmDialog*>().size(), 1);
    QTest::mouseClick(question->cancelButton(), Qt::LeftButton);
    rig.pass(500);
    QVERIFY(!rig.question());
    QVERIFY(rig.phaseIs(LiveRoomPhase::living));
    QCOMPARE(rig.session.requests(QStringLiteral("/live/stop")), 0);
    QCOMPARE(rig.pops, 0);

    // A refused stop shows the service's text; she stays living.
    rig.session.knobs().refuse(stop, QStringLiteral("服务繁忙"), 1);
    Q_EMIT page->topBar()->closeClicked();
    drainEvents();
    QVERIFY(rig.question());
    QTest::mouseClick(rig.question()->confirmButton(), Qt::LeftButton);
    QVERIFY(rig.settle([&] { return page->snackBar()->isShowing(); }));
    QCOMPARE(page->snackBar()->currentText(), QStringLiteral("服务繁忙"));
    QCOMPARE(rig.session.requests(QStringLiteral("/live/stop")), 1);
    QVERIFY(rig.phaseIs(LiveRoomPhase::living));
    QVERIFY(rig.session.desk().room(liverig::kAliceRoom)->living);

    // "结束" sends one stop; back and close while it runs do nothing.
    rig.session.knobs().setDelay(stop, 3'000);
    roomPagePressBack(page);
    QVERIFY(rig.question());
    QTest::mouseClick(rig.question()->confirmButton(), Qt::LeftButton);
    QVERIFY(rig.settle([&] { return rig.session.requests(QStringLiteral("/live/stop")) == 2; }));
    QVERIFY(rig.room()->stopping());
    roomPagePressBack(page);
    Q_EMIT page->topBar()->closeClicked();
    drainEvents();
    QVERIFY(!rig.question());
    QCOMPARE(rig.pops, 0);
    QVERIFY(rig.settle([&] { return rig.phaseIs(LiveRoomPhase::ended); }));
    QCOMPARE(rig.session.requests(QStringLiteral("/live/stop")), 2);
    QVERIFY(!rig.session.desk().room(liverig::kAliceRoom)->living);
    // The summary's place, not a message, and the page stays until she leaves.
    QVERIFY(!roomPageShown(page->messageOverlay()));
    QVERIFY(!roomPageShown(page->roomOverlay()));
    QCOMPARE(rig.pops, 0);
    roomPagePressBack(page);
    QVERIFY(!rig.question());
    QCOMPARE(rig.pops, 1);
}

void LiveRoomScreenTest::hostBeforeLivingLeavesAtOnce() {
    ScreenRig rig;
    QVERIFY(rig.start(QStringLiteral("alice")));
    LiveRoomScreen* page = rig.open(std::nullopt);
    QVERIFY(rig.settle([&] { return rig.phaseIs(LiveRoomPhase::preview); }));
    roomPagePressBack(page);
    QVERIFY(!rig.question());
    QCOMPARE(rig.pops, 1);

    // Leaving the page disposes the room: the live flag goes with its leave.
    QPointer<LiveRoomController> room = rig.room();
    QVERIFY(LiveRoomController::liveRoomActive());
    rig.closePage();
    QVERIFY(room && room->isDisposed());
    TaskProbe<void> leaving(LiveRoomController::previousLeave());
    QVERIFY(rig.settle([&] { return leaving.isDone(); }));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!LiveRoomController::liveRoomActive());
    QVERIFY(!room);
}

void LiveRoomScreenTest::toastsReplaceEachOtherAndStripTheirPrefix() {
    ScreenRig rig;
    QVERIFY(rig.start(QStringLiteral("bob")));
    rig.session.knobs().setDelay(rig.session.route(QStringLiteral("/live/enter")), 60'000);
    LiveRoomScreen* page = rig.open(liverig::kAliceRoom);
    SnackBarHost* bar = page->snackBar();
    QSignalSpy shown(bar, &SnackBarHost::shown);

    page->toast(QStringLiteral("Exception: 房间已满"));
    QCOMPARE(bar->currentText(), QStringLiteral("房间已满"));
    rig.pass(1'500);
    // Only the first prefix goes; a second toast takes the place of the first at once, for its own 2 s.
    page->toast(QStringLiteral("Exception: Exception: 再试"));
    QCOMPARE(bar->currentText(), QStringLiteral("Exception: 再试"));
    QCOMPARE(shown.size(), 2);
    rig.pass(1'000);
    QVERIFY(bar->isShowing());
    rig.pass(1'100);
    QVERIFY(!bar->isShowing());

    // guard turns a failure into the same snack bar and never fails itself.
    TaskProbe<void> guarded(page->guard([]() -> QCoro::Task<> {
        throw std::runtime_error("Exception: 操作过于频繁");
        co_return;
    }()));
    QVERIFY(guarded.isDone() && !guarded.failed());
    QCOMPARE(bar->currentText(), QStringLiteral("操作过于频繁"));

    // A failure that arrives after the page went shows nothing anywhere and fails nothing: the closed
    // page's coroutine never resumes.
    Completer<void> late;
    TaskProbe<void> orphan(page->guard([](Completer<void> wait) -> QCoro::Task<> {
        QCoro::Task<> waiting = wait.future();
        co_await std::move(waiting);
        throw std::runtime_error("too late");
    }(late)));
    rig.closePage();
    late.complete();
    drainEvents();
    QVERIFY(!orphan.isDone() && !orphan.failed());
}

void LiveRoomScreenTest::chatTapsOpenOnlyWellFormedIds_data() {
    QTest::addColumn<QString>("senderId");
    QTest::addColumn<qint64>("opened"); // 0: nothing opens

    QTest::newRow("user id") << "10001" << qint64(10001);
    QTest::newRow("leading zeros") << "010003" << qint64(10003);
    QTest::newRow("letters") << "abc" << qint64(0);
    QTest::newRow("trailing letters") << "12abc" << qint64(0);
    QTest::newRow("negative") << "-5" << qint64(0);
    QTest::newRow("zero") << "0" << qint64(0);
    QTest::newRow("empty") << "" << qint64(0);
    QTest::newRow("blank around") << " 7 " << qint64(0);
    QTest::newRow("beyond 64 bits") << "99999999999999999999" << qint64(0);
    QTest::newRow("full-width digits") << "１２" << qint64(0);
}

// The sender's id is the line's own claim: only a decimal id above 0 opens the user card.
void LiveRoomScreenTest::chatTapsOpenOnlyWellFormedIds() {
    QFETCH(QString, senderId);
    QFETCH(qint64, opened);

    ScreenRig rig;
    QVERIFY(rig.start(QStringLiteral("bob")));
    LiveRoomScreen* page = rig.open(liverig::kAliceRoom);
    QVERIFY(rig.settle([&] { return rig.phaseIs(LiveRoomPhase::waiting); }));
    // The user cards the page opens, by user id.
    auto cards = std::make_shared<QList<qint64>>();
    LiveRoomSheets sheets = LiveRoomSheets::defaults();
    sheets.userCard = [cards](QWidget*, LiveWealthRegistry&, LiveUserCard card, bool, bool) {
        return roomPageNoteCard(cards, card.playerId);
    };
    page->setSheets(sheets);

    LiveChatMessage line;
    line.id = QStringLiteral("m1");
    line.text = QStringLiteral("你好");
    line.senderId = senderId;
    line.senderName = QStringLiteral("10002");
    Q_EMIT page->chatList()->userTapped(line);
    // The card loads from the service before it shows.
    rig.settle([&] { return !cards->isEmpty(); }, 2'000);
    QCOMPARE(*cards, opened > 0 ? QList<qint64>{opened} : QList<qint64>{});
    // A red-packet line opens no card.
    Q_EMIT page->chatList()->redPacketTapped(55);
    QCOMPARE(cards->size(), opened > 0 ? 1 : 0);

    // The host's card opens the host's user card for a viewer.
    cards->clear();
    Q_EMIT page->topBar()->hostClicked();
    QVERIFY(rig.settle([&] { return !cards->isEmpty(); }));
    QCOMPARE(*cards, QList<qint64>{liverig::kAlice});
}

// A tick of the ticker reaches only the host's subtitle; a change of the room that changes nothing shown
// repaints nothing.
void LiveRoomScreenTest::tickRepaintsOnlyTheSubtitle() {
    ScreenRig rig;
    QVERIFY(rig.start(QStringLiteral("alice")));
    LiveRoomScreen* page = rig.open(std::nullopt);
    QVERIFY(rig.settle([&] { return rig.phaseIs(LiveRoomPhase::preview); }));
    QCOMPARE(rig.session.outcome(rig.room()->startLive(QString())), QStringLiteral("<ok>"));
    // Her camera sends nothing, so no video frame repaints the page meanwhile.
    runTask(rig.session.engine->enableCamera(false));
    rig.pass(3'000);

    PaintLog paints;
    Q_EMIT rig.room()->changed();
    drainEvents();
    QCOMPARE(paints.of(page), 0);

    const QString before = page->topBar()->subtitle();
    QVERIFY(before.startsWith(QStringLiteral("直播中 ")));
    rig.session.clock().advance(LiveRoomScreen::tickMs);
    drainEvents();
    QVERIFY(page->topBar()->subtitle() != before);
    QVERIFY(paints.of(page->topBar()) > 0);
    QCOMPARE(paints.of(page->chatList()), 0);
    QCOMPARE(paints.of(page->likeHearts()), 0);
    QCOMPARE(paints.of(page->entryBanners()), 0);
}

// A like floats a heart and repaints nothing else; ticks outside a living room push nothing.
void LiveRoomScreenTest::likeRepaintsOnlyTheHearts() {
    ScreenRig rig;
    QVERIFY(rig.start(QStringLiteral("bob")));
    LiveRoomScreen* page = rig.open(liverig::kAliceRoom);
    QVERIFY(rig.settle([&] { return rig.phaseIs(LiveRoomPhase::waiting); }));
    rig.pass(3'000);

    PaintLog paints;
    rig.session.clock().advance(LiveRoomScreen::tickMs);
    drainEvents();
    QCOMPARE(paints.of(page), 0);

    rig.room()->like();
    QCOMPARE(page->likeHearts()->heartCount(), 1);
    rig.session.clock().advance(100);
    drainEvents();
    QVERIFY(paints.of(page->likeHearts()) > 0);
    QCOMPARE(paints.of(page->topBar()), 0);
    QCOMPARE(paints.of(page->chatList()), 0);
    QCOMPARE(paints.of(page->entryBanners()), 0);
}

PELORA_TEST_MAIN(LiveRoomScreenTest)
#include "live_room_screen_test.moc"
