// The live room page in the demo room as a viewer sees it, where several views meet: the demo's cover behind
// the waiting room, four seats in the band with their names, a PK battle's two sides with their teams and
// scores, and the chat input sheet with its emoji panel over the living page. Each state is checked for what
// must be on screen; with PELORA_TEST_SCREENSHOTS=1 each is saved for a person to look at (offscreen under
// ctest; run the program on a display for the real platform's look).

#include "live/live_format.h"
#include "live_room_screen_rig.h"
#include "main/test_registry.h"
#include "repositories/upload_config_repository.h"
#include "screens/live/live_av_settings_sheet.h"
#include "screens/live/live_host_panels.h"
#include "screens/live/live_room_bars.h"
#include "screens/live/live_room_layers.h"
#include "support/test_screenshot.h"
#include "utils/network_image_cache.h"
#include "widgets/bottom_sheet.h"
#include "widgets/chat_input/emoji_panel.h"
#include "widgets/live/live_input_sheet.h"
#include "widgets/live/live_stream_layout.h"
#include "widgets/live/live_top_bar.h"

#include <QPushButton>
#include <QTest>

#include <algorithm>

using roomscreen::ScreenRig;

namespace {

const QString kLooksErinStream = QStringLiteral("live_2048_10005");

// The canvas of `streamId` once it has drawn frames inside the page.
RtcCanvasView* looksCanvas(const LiveRoomScreen* page, const QString& streamId) {
    LiveStreamViewManager* views = page->controller()->views();
    auto* view = views ? qobject_cast<RtcCanvasView*>(views->viewOf(streamId)) : nullptr;
    return view && page->isAncestorOf(view) && view->isVisibleTo(page) && view->frameCount() > 0 ? view
                                                                                                 : nullptr;
}

// Bob's page of alice's living room, with guests and other hosts publishing from bare engines.
struct LooksRoom {
    ScreenRig rig;
    std::vector<std::unique_ptr<LoopbackRtcEngine>> others;
    LiveRoomScreen* page = nullptr;

    ~LooksRoom() {
        rig.closePage();
        others.clear();
    }

    bool openLiving() {
        if (!rig.start(QStringLiteral("bob")) || !rig.aliceLiving(true)) {
            return false;
        }
        page = rig.open(liverig::kAliceRoom);
        return settled({roomscreen::kHostStream});
    }

    // The seats are `streams` in this order, each drawing frames in the page, the layout's glide over.
    bool settled(const QStringList& streams) {
        return rig.settle([&] {
            QStringList seated;
            for (const LiveStreamSeat& seat : rig.room()->seats()) {
                seated.append(seat.streamId);
            }
            if (!rig.phaseIs(LiveRoomPhase::living) || seated != streams ||
                page->streamLayout()->isAnimating()) {
                return false;
            }
            return std::all_of(streams.begin(), streams.end(),
                               [&](const QString& stream) { return looksCanvas(page, stream) != nullptr; });
        });
    }

    // A guest on alice's mic as the service announces one, then publishing "g_<id>" (a stream that came
    // before the announcement would be named by its id).
    bool addGuest(qint64 userId, const char* nickName) {
        const QString id = QString::number(userId);
        rig.session.desk().postEvent(liverig::kAliceRoom, QStringLiteral("live_cohost_accept"),
                                     liverig::Json{{"coHostId", userId},
                                                   {"targetId", userId},
                                                   {"nickName", nickName},
                                                   {"streamId", (QStringLiteral("g_") + id).toStdString()}});
        const bool announced = rig.settle([&] {
            const QList<LiveCoHost> onMic = rig.room()->coHostsOnMic();
            return std::any_of(onMic.begin(), onMic.end(),
                               [userId](const LiveCoHost& guest) { return guest.playerId == userId; });
        });
        others.push_back(rig.session.peer(id, roomscreen::kRoomNo, QStringLiteral("g_") + id));
        return announced;
    }

    void shot(const QString& name) { saveTestScreenshot(page->window()->grab(), name); }
};

// Alice's own page in the preview, her camera drawing inside it.
struct LooksHost {
    ScreenRig rig;
    LiveRoomScreen* page = nullptr;

    bool openPreview() {
        if (!rig.start(QStringLiteral("alice"))) {
            return false;
        }
        page = rig.open(std::nullopt);
        return rig.settle([&] {
            return rig.phaseIs(LiveRoomPhase::preview) && looksCanvas(page, rig.room()->hostStreamId());
        });
    }
    bool goLive() {
        return rig.session.outcome(rig.room()->startLive(QStringLiteral("周五夜聊"))) == u"<ok>" &&
               rig.settle([&] { return rig.phaseIs(LiveRoomPhase::living); });
    }
    void shot(const QString& name) { saveTestScreenshot(page->window()->grab(), name); }
};

bool looksShownIn(const QWidget* widget, const QWidget* page) {
    return widget && widget->isVisibleTo(page);
}

// Shows the sheet `showing` puts over the page, shoots the window, then dismisses it: the sheet's panel, its
// lowest visible pixel row inside the window, and true once the sheet's task ended.
struct LooksSheetShot {
    bool shown = false;
    QColor panelColour;
    bool ended = false;
};

LooksSheetShot looksSheet(ScreenRig& rig, LiveRoomScreen* page, QCoro::Task<> showing, const QString& name) {
    LooksSheetShot shot;
    TaskProbe<void> probe(std::move(showing));
    drainEvents();
    BottomSheet* sheet = BottomSheet::showingOver(page->window());
    if (!sheet) {
        return shot;
    }
    shot.shown = true;
    rig.pass(400);
    const QImage picture = page->window()->grab().toImage();
    // Inside the panel, left of its content, a few pixels above the window's bottom.
    const QPoint inside = sheet->panel()->mapTo(page->window(), QPoint(4, sheet->panel()->height() - 4));
    shot.panelColour = picture.pixelColor(inside);
    saveTestScreenshot(page->window()->grab(), name);
    sheet->finish(std::nullopt);
    shot.ended = rig.settle([&] { return probe.isDone(); });
    return shot;
}

} // namespace

class LivePageLooksTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void waitingRoomShowsTheDemoCover();
    void fourSeatsShareTheBandWithTheirNames();
    void pkBattleShowsBothSidesInTheBand();
    void inputSheetWithTheEmojiPanelOverThePage();
    void beautyAndSettingsSheetsOverThePage();
    void preparePanelOverTheCameraPreview();
    void hostBarWhileLiving();
    void viewerBarInItsThreeShapes();
    void hostSummaryWithAndWithoutNumbers();
};

// Alice is not live: no seat, so the demo room's cover (stored under "live/") is the blurred backdrop behind
// the waiting hint.
void LivePageLooksTest::waitingRoomShowsTheDemoCover() {
    ScreenRig rig;
    QVERIFY(rig.start(QStringLiteral("bob")));
    QVERIFY(runTask(UploadConfigRepository::refresh()));
    NetworkImageCache::instance().clear();
    LiveRoomScreen* page = rig.open(liverig::kAliceRoom);
    QVERIFY(rig.settle([&] { return rig.phaseIs(LiveRoomPhase::waiting); }));
    const QString cover = rig.room()->detail()->coverUrl.value_or(QString());
    QVERIFY2(cover.startsWith(QStringLiteral("live/")), qPrintable(cover));
    QCOMPARE(page->backdrop()->address(), liveMediaUrl(cover));
    QVERIFY(pumpUntil([&] { return page->backdrop()->showsPicture(); }));
    QVERIFY(page->waitingHint()->isVisibleTo(page));
    QCOMPARE(page->waitingHint()->text(), QStringLiteral("主播暂时不在，稍后再来吧"));
    // The cover's pink top shows through the blur and the shade.
    const QColor top = page->grab().toImage().pixelColor(page->width() / 2, page->height() / 4);
    QVERIFY2(top.red() > top.blue() && top.red() > 80, qPrintable(top.name()));
    saveTestScreenshot(page->grab(), QStringLiteral("live_page_waiting"));
}

// Three guests join alice: four tiles, two by two in the band below the top bar, each with its frames.
void LivePageLooksTest::fourSeatsShareTheBandWithTheirNames() {
    LooksRoom room;
    QVERIFY(room.openLiving());
    QVERIFY(room.addGuest(20001, "阿德"));
    QVERIFY(room.addGuest(20002, "小贝"));
    QVERIFY(room.addGuest(20003, "一个名字很长很长很长很长的连麦嘉宾"));
    const QStringList streams{roomscreen::kHostStream, QStringLiteral("g_20001"), QStringLiteral("g_20002"),
                              QStringLiteral("g_20003")};
    QVERIFY(room.settled(streams));
    LiveStreamLayout* layout = room.page->streamLayout();
    const QList<QRectF> wanted = LiveStreamLayout::tileRects(4, layout->size(), layout->bandTop());
    for (int i = 0; i < streams.size(); ++i) {
        QWidget* tile = layout->tileOf(streams[i]);
        QVERIFY(tile);
        // Whole pixels of the half-pixel band.
        const QRectF placed(tile->geometry());
        QVERIFY2(qAbs(placed.left() - wanted[i].left()) <= 1 && qAbs(placed.top() - wanted[i].top()) <= 1 &&
                     qAbs(placed.right() - wanted[i].right()) <= 1 &&
                     qAbs(placed.bottom() - wanted[i].bottom()) <= 1,
                 qPrintable(streams[i]));
        QVERIFY(tile->isAncestorOf(looksCanvas(room.page, streams[i])));
    }
    const QList<LiveStreamSeat> seats = room.rig.room()->seats();
    QCOMPARE(seats[1].name, QStringLiteral("阿德"));
    // The band starts below the top bar.
    LiveTopBar* bar = room.page->topBar();
    QVERIFY(layout->bandTop() >= bar->mapTo(room.page, QPoint(0, bar->height())).y());
    room.shot(QStringLiteral("live_page_four_seats"));
}

// A battle against erin's room: alice's side and erin's stream from the other room side by side in the band.
void LivePageLooksTest::pkBattleShowsBothSidesInTheBand() {
    LooksRoom room;
    QVERIFY(room.openLiving());
    room.others.push_back(room.rig.session.peer(QString::number(liverig::kErin), QStringLiteral("live_2048"),
                                                kLooksErinStream));
    const auto side = [](qint64 roomId, qint64 hostId, const QString& stream, const char* nick,
                         double score) {
        return liverig::Json{{"roomId", roomId}, {"hostId", hostId}, {"streamId", stream.toStdString()},
                             {"nickName", nick}, {"avatar", ""},     {"score", score}};
    };
    room.rig.session.desk().postEvent(
        liverig::kAliceRoom, QStringLiteral("live_pk_start"),
        liverig::Json{
            {"pkId", 41},
            {"status", 2},
            {"inviter", side(liverig::kAliceRoom, liverig::kAlice, roomscreen::kHostStream, "安琪", 12)},
            {"invitee", side(liverig::kErinRoom, liverig::kErin, kLooksErinStream, "艺琳", 7)},
            {"winnerHostId", 0},
            {"fightRemainMs", 60'000}});
    QVERIFY(room.settled({roomscreen::kHostStream, kLooksErinStream}));
    const QList<LiveStreamSeat> seats = room.rig.room()->seats();
    QCOMPARE(seats[0].team, LiveSeatTeam::Self);
    QCOMPARE(seats[1].team, LiveSeatTeam::Opponent);
    LiveStreamLayout* layout = room.page->streamLayout();
    const QRect own = layout->tileOf(roomscreen::kHostStream)->geometry();
    const QRect other = layout->tileOf(kLooksErinStream)->geometry();
    QCOMPARE(own.top(), qRound(layout->bandTop()));
    QCOMPARE(other.top(), own.top());
    QVERIFY(own.right() < other.left());
    room.shot(QStringLiteral("live_page_pk"));
}

// The chat sheet over the living page with the viewers' quick phrases as chips, the emoji panel open in the
// keyboard's place; dismissed, it answers nothing.
void LivePageLooksTest::inputSheetWithTheEmojiPanelOverThePage() {
    LooksRoom room;
    QVERIFY(room.openLiving());
    QVERIFY(room.rig.settle([&] { return !room.rig.room()->viewerPhrases().isEmpty(); }));
    const QStringList phrases = room.rig.room()->viewerPhrases();
    TaskProbe<std::optional<QString>> result(showLiveInputSheet(room.page, phrases));
    BottomSheet* sheet = BottomSheet::showingOver(room.page->window());
    QVERIFY(sheet);
    drainEvents();
    auto* toggle = sheet->findChild<QPushButton*>(QStringLiteral("liveInputEmojiToggle"));
    QVERIFY(toggle);
    QTest::mouseClick(toggle, Qt::LeftButton);
    drainEvents();
    auto* panel = sheet->findChild<EmojiPanel*>();
    QVERIFY(panel && panel->isVisible());
    QCOMPARE(sheet->findChildren<QPushButton*>(QStringLiteral("liveInputPhrase")).size(), phrases.size());
    // Along the window's bottom, over the page.
    QWidget* window = room.page->window();
    QCOMPARE(sheet->panel()->mapTo(window, QPoint(0, sheet->panel()->height())).y(), window->height());
    room.shot(QStringLiteral("live_page_input_sheet_emoji"));
    sheet->finish(std::nullopt);
    QVERIFY(room.rig.settle([&] { return result.isDone(); }));
    QCOMPARE(result.value(), std::optional<QString>());
}

// The beauty sheet and the settings sheet over alice's preview, and the settings sheet over bob's living
// page, each shot for a person to look at. The beauty sheet's panel is the live sheets' dark one over her
// camera's picture.
void LivePageLooksTest::beautyAndSettingsSheetsOverThePage() {
    {
        LooksHost host;
        QVERIFY(host.openPreview());
        const LooksSheetShot beauty =
            looksSheet(host.rig, host.page, showLiveBeautySheet(host.page, host.rig.room()),
                       QStringLiteral("live_page_beauty_sheet"));
        QVERIFY(beauty.shown && beauty.ended);
        QVERIFY2(beauty.panelColour.lightness() < 80, qPrintable(beauty.panelColour.name()));
        const LooksSheetShot settings =
            looksSheet(host.rig, host.page, showLiveAvSettingsSheet(host.page, host.rig.room()),
                       QStringLiteral("live_page_av_sheet_host"));
        QVERIFY(settings.shown && settings.ended);
    }
    LooksRoom room;
    QVERIFY(room.openLiving());
    const LooksSheetShot settings =
        looksSheet(room.rig, room.page, showLiveAvSettingsSheet(room.page, room.rig.room()),
                   QStringLiteral("live_page_av_sheet_viewer"));
    QVERIFY(settings.shown && settings.ended);
}

// Alice's preview: the prepare panel over her own camera's picture, which shows through around the
// panel's controls; no bar yet.
void LivePageLooksTest::preparePanelOverTheCameraPreview() {
    LooksHost host;
    QVERIFY(host.openPreview());
    HostPreparePanel* panel = host.page->preparePanel();
    QVERIFY(looksShownIn(panel, host.page));
    QCOMPARE(panel->mapTo(host.page, QPoint()), QPoint());
    QCOMPARE(panel->size(), host.page->size());
    QVERIFY(!looksShownIn(host.page->hostBar(), host.page));
    QVERIFY(!looksShownIn(host.page->roomOverlay(), host.page));
    // The middle of the page is the camera's picture, not the panel's or the page's black.
    const QColor middle =
        host.page->window()->grab().toImage().pixelColor(host.page->width() / 2, host.page->height() / 3);
    QVERIFY2(middle.lightness() > 20, qPrintable(middle.name()));
    host.shot(QStringLiteral("live_page_prepare_panel"));
}

// Living, alice's bar along the bottom: say pill, co-host, PK, microphone, more and "下播"; the panel is
// gone and no viewer bar shows.
void LivePageLooksTest::hostBarWhileLiving() {
    LooksHost host;
    QVERIFY(host.openPreview());
    QVERIFY(host.goLive());
    QVERIFY(!looksShownIn(host.page->preparePanel(), host.page));
    LiveHostBar* bar = host.page->hostBar();
    QVERIFY(looksShownIn(bar, host.page));
    QVERIFY(!looksShownIn(host.page->viewerBar(), host.page));
    for (const QWidget* control :
         {static_cast<QWidget*>(bar->sayPill()), static_cast<QWidget*>(bar->coHostButton()),
          static_cast<QWidget*>(bar->pkButton()), static_cast<QWidget*>(bar->micButton()),
          static_cast<QWidget*>(bar->moreButton()), static_cast<QWidget*>(bar->endButton())}) {
        QVERIFY(looksShownIn(control, host.page));
    }
    QCOMPARE(bar->endButton()->label(), QStringLiteral("下播"));
    // On the page, near its bottom edge.
    QVERIFY(bar->mapTo(host.page, QPoint(0, bar->height())).y() > host.page->height() - 60);
    host.shot(QStringLiteral("live_page_host_bar"));
}

// Carol in alice's room: the plain bar, then waiting for the mic ("连麦等待中"), then on it (microphone,
// settings and "下麦").
void LivePageLooksTest::viewerBarInItsThreeShapes() {
    ScreenRig rig;
    QVERIFY(rig.start(QStringLiteral("carol")));
    QVERIFY(rig.session.startRoomAs(QStringLiteral("alice"), QStringLiteral("carol")));
    const std::unique_ptr<LoopbackRtcEngine> alice =
        rig.session.peer(QString::number(liverig::kAlice), roomscreen::kRoomNo, roomscreen::kHostStream);
    LiveRoomScreen* page = rig.open(liverig::kAliceRoom);
    QVERIFY(rig.settle(
        [&] { return rig.phaseIs(LiveRoomPhase::living) && looksCanvas(page, roomscreen::kHostStream); }));
    LiveViewerBar* bar = page->viewerBar();
    const auto shown = [page](const QWidget* control) { return looksShownIn(control, page); };
    QVERIFY(shown(bar) && !shown(page->hostBar()));
    QVERIFY(shown(bar->sayPill()) && shown(bar->giftButton()) && shown(bar->likeButton()) &&
            shown(bar->moreButton()));
    QVERIFY(!shown(bar->waitingPill()) && !shown(bar->micButton()) && !shown(bar->leaveMicPill()));
    saveTestScreenshot(page->window()->grab(), QStringLiteral("live_page_viewer_bar"));

    QCOMPARE(rig.session.outcome(rig.room()->applyCoHost()), QStringLiteral("<ok>"));
    QVERIFY(rig.settle([&] { return bar->phase() == LiveCoHostPhase::applying; }));
    QVERIFY(shown(bar->waitingPill()) && shown(bar->giftButton()) && shown(bar->likeButton()));
    QCOMPARE(bar->waitingPill()->label(), QStringLiteral("连麦等待中"));
    saveTestScreenshot(page->window()->grab(), QStringLiteral("live_page_viewer_bar_applying"));

    // Withdrawn, then asked again of a service that takes every request on the mic at once.
    QCOMPARE(rig.session.outcome(rig.room()->cancelCoHost()), QStringLiteral("<ok>"));
    QVERIFY(rig.settle([&] { return bar->phase() == LiveCoHostPhase::none; }));
    rig.session.desk().setCoHostAutoAccept(true);
    QCOMPARE(rig.session.outcome(rig.room()->applyCoHost()), QStringLiteral("<ok>"));
    // On the mic her own camera takes the second seat beside alice's, once the layout's glide is over.
    QVERIFY(rig.settle([&] {
        return bar->phase() == LiveCoHostPhase::onMic && page->streamLayout()->seatCount() == 2 &&
               !page->streamLayout()->isAnimating() && looksCanvas(page, roomscreen::kHostStream);
    }));
    QVERIFY(shown(bar->sayPill()) && shown(bar->micButton()) && shown(bar->avButton()) &&
            shown(bar->leaveMicPill()));
    QVERIFY(!shown(bar->giftButton()) && !shown(bar->likeButton()) && !shown(bar->waitingPill()));
    QCOMPARE(bar->leaveMicPill()->label(), QStringLiteral("下麦"));
    saveTestScreenshot(page->window()->grab(), QStringLiteral("live_page_viewer_bar_on_mic"));
}

// Alice's stop: the summary covers the page with its six numbers; a stop answered without numbers shows
// the title and "完成" only.
void LivePageLooksTest::hostSummaryWithAndWithoutNumbers() {
    for (const bool withNumbers : {true, false}) {
        LooksHost host;
        QVERIFY(host.openPreview());
        QVERIFY(host.goLive());
        if (!withNumbers) {
            host.rig.session.knobs().amendResult(livesession::SessionRig::route(QStringLiteral("/live/stop")),
                                                 liverig::Json(), 1);
        }
        QCOMPARE(host.rig.session.outcome(host.rig.room()->stopLive()), QStringLiteral("<ok>"));
        HostSummary* summary = host.page->hostSummary();
        QVERIFY(host.rig.settle([&] { return looksShownIn(summary, host.page); }));
        QCOMPARE(summary->size(), host.page->size());
        QCOMPARE(summary->cells().size(), withNumbers ? 6 : 0);
        QVERIFY(looksShownIn(summary->doneButton(), host.page));
        QVERIFY(!looksShownIn(host.page->hostBar(), host.page));
        // Nothing of the room shows through the cover: away from the summary's own texts and button every
        // pixel is the cover's one colour (the host's seat placeholder, a disc with "画面连接中…", sat
        // there).
        drainEvents();
        const QImage picture = host.page->grab().toImage();
        QList<QRect> content;
        for (const QWidget* child : summary->findChildren<QWidget*>()) {
            if (child->isVisibleTo(summary) && !child->findChild<QWidget*>()) {
                content.append(
                    QRect(child->mapTo(host.page, QPoint()), child->size()).adjusted(-2, -2, 2, 2));
            }
        }
        const QColor cover = picture.pixelColor(2, 2);
        int stray = 0;
        QPoint firstStray;
        for (int y = 0; y < picture.height(); y += 3) {
            for (int x = 0; x < picture.width(); x += 3) {
                const QPoint at(x, y);
                if (std::any_of(content.begin(), content.end(),
                                [&](const QRect& r) { return r.contains(at); })) {
                    continue;
                }
                const QColor c = picture.pixelColor(at);
                if (qAbs(c.red() - cover.red()) > 3 || qAbs(c.green() - cover.green()) > 3 ||
                    qAbs(c.blue() - cover.blue()) > 3) {
                    if (stray++ == 0) {
                        firstStray = at;
                    }
                }
            }
        }
        QVERIFY2(stray == 0, qPrintable(QStringLiteral("%1 stray pixels, first at %2,%3")
                                            .arg(stray)
                                            .arg(firstStray.x())
                                            .arg(firstStray.y())));
        host.shot(withNumbers ? QStringLiteral("live_page_summary")
                              : QStringLiteral("live_page_summary_bare"));
    }
}

PELORA_TEST_MAIN(LivePageLooksTest)
#include "live_page_looks_test.moc"
