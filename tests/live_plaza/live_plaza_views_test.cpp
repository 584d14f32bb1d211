// The plaza's views without a service: where the banners go between the rooms, what a tile says, where a
// banner link may lead, the carousel's turning on the manual clock, and the painted grid (only visible tiles
// painted, carousels only near view, the end in reach, pull and tap).

#include "main/test_registry.h"
#include "paths/app_routes.h"
#include "screens/live/live_banner_carousel.h"
#include "screens/live/live_room_grid_view.h"
#include "state/app_context.h"
#include "support/event_pump.h"
#include "support/log_capture.h"
#include "support/recording_url_opener.h"
#include "support/run_task.h"
#include "support/test_screenshot.h"
#include "ui_platform/router/navigator.h"
#include "ui_platform/router/router.h"
#include "utils/async/manual_clock.h"

#include <QApplication>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>

namespace {

// Builds banners and room cards by hand, feeds them to the plaza's views and checks the outcome
// through getters, signals, painted pixels, the log and a recording opener. The builders derive
// ids, names and flags from a number, so a test can work out what a tile or a banner must show.
// The input helpers send mouse and wheel events straight to a widget. Tests that show a carousel
// or a grid create the manual clock before the view, so pictures turn only when a test advances
// it. The link tests fill the shared UrlOpener slot, which is emptied again after each test.
LiveBannerImage pvImage(int n, std::optional<QString> link = std::nullopt,
                        const QString& openType = QStringLiteral("inner")) {
    LiveBannerImage image;
    // Not a provider's address: shown by itself, nothing is fetched.
    image.imageUrl = QStringLiteral("https://example.invalid/banner%1.png").arg(n);
    image.openType = openType;
    image.linkUrl = std::move(link);
    return image;
}

// The pictures carry no link, so a tap on such a banner has nothing to open. A count of 0 gives a
// banner without pictures, the case that must take no room. Equal arguments give equal content,
// which the tests use to set the same banner a second time.
LiveBanner pvBanner(qint64 id, qint64 insertRow, int pictures) {
    LiveBanner banner;
    banner.id = id;
    banner.title = QStringLiteral("活动%1").arg(id);
    banner.insertRow = insertRow;
    for (int i = 0; i < pictures; ++i) {
        banner.images.append(pvImage(i));
    }
    return banner;
}

// Everything follows from the id: room 1 is living with 7 online, room 3 is off air, room 5 is
// recommended, and room 15 is both off air and recommended. The pixel checks rely on this to know
// which badge a tile carries.
LiveRoomCard pvRoom(qint64 id) {
    LiveRoomCard card;
    card.roomId = id;
    card.title = QStringLiteral("房间 %1").arg(id);
    card.onlineCount = id * 7;
    card.isLiving = id % 3 != 0;
    card.isRecommend = id % 5 == 0;
    card.host.id = 20000 + id;
    card.host.nickName = QStringLiteral("主播名%1").arg(id);
    return card;
}

// Ids run on without gaps, so the tile at index i of a list that starts at `first` belongs to room
// first + i. A count of 0 gives an empty list.
QList<LiveRoomCard> pvRooms(qint64 first, int count) {
    QList<LiveRoomCard> rooms;
    for (int i = 0; i < count; ++i) {
        rooms.append(pvRoom(first + i));
    }
    return rooms;
}

// Delivers the event synchronously and straight to `target`, with no search for the child under
// the point. The button fields follow Qt's rules: a move names no button but reports the left one
// as held, and a release names the left button but no longer reports it as held. A view that tells
// a drag from a hover by the held buttons needs exactly this.
void pvMouse(QWidget* target, QEvent::Type type, QPointF at) {
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, at, target->mapToGlobal(at), button, held, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

// A press, a move by `dx` and a release there.
void pvDrag(QWidget* target, QPointF from, qreal dx) {
    pvMouse(target, QEvent::MouseButtonPress, from);
    // The way is split in two, so the target sees a step in between and not one jump to the end.
    // The release comes at the last point of the move and adds no distance.
    pvMouse(target, QEvent::MouseMove, from + QPointF(dx / 2, 0));
    pvMouse(target, QEvent::MouseMove, from + QPointF(dx, 0));
    pvMouse(target, QEvent::MouseButtonRelease, from + QPointF(dx, 0));
}

// Press and release at the same point with no move between them, so the distance is zero and no
// drag can be read into it.
void pvTap(QWidget* target, QPointF at) {
    pvMouse(target, QEvent::MouseButtonPress, at);
    pvMouse(target, QEvent::MouseButtonRelease, at);
}

// A positive vertical angle delta scrolls towards the top, and 120 is one notch of an ordinary
// wheel. The pixel delta stays null and there is no scroll phase, as with a plain mouse wheel, so
// the receiver has only the angle to go by.
void pvWheelUp(QWidget* target, int delta) {
    const QPointF at(target->width() / 2.0, target->height() / 2.0);
    QWheelEvent event(at, target->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(target, &event);
}

QImage pvRender(QWidget& widget) {
    QImage image(widget.size(), QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised memory. Filling it first makes pixels that the widget
    // leaves alone transparent and the colour checks repeatable. The image has a device pixel
    // ratio of 1, so widget coordinates can be used as pixel coordinates.
    image.fill(Qt::transparent);
    widget.render(&image);
    return image;
}

// The carousel alone, shown, 375 x 140.
std::unique_ptr<LiveBannerCarousel> pvCarousel(LiveBanner banner) {
    auto carousel = std::make_unique<LiveBannerCarousel>(std::move(banner));
    // The height comes from the carousel's own rule, 140 for a width of 375, so the points used by
    // the drags and taps lie inside it. The size is set before showing, and the carousel has to be
    // shown because a hidden one does not turn.
    carousel->resize(375, carousel->heightForWidth(375));
    carousel->show();
    drainEvents();
    return carousel;
}

} // namespace

// QtTest finds the private slots by name. A slot ending in _data fills the table for the slot
// without that ending, which then runs once for each row. initTestCase runs once before the tests,
// and cleanup after every test function and every data row, also when one has failed.
class LivePlazaViewsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanup();

    void sections_data();
    void sections();
    void tileTexts_data();
    void tileTexts();

    void routerPagePattern_data();
    void routerPagePattern();
    void bannerLinks_data();
    void bannerLinks();

    void carouselOfOnePicture();
    void carouselPagesBothWaysWithoutEnd();
    void carouselTurnsEveryFourSeconds();
    void heldPointerStopsTheTurning();
    void moreBannerPicturesStartAtTheFirst();
    void bannerTaps();

    void gridPaintsOnlyVisibleTiles();
    void gridPlacesCarouselsNearView();
    void gridNearEnd();
    void gridPullAndTap();
    void gridFooterAndEmptyArea_data();
    void gridFooterAndEmptyArea();
    void gridLookedAt();
};

void LivePlazaViewsTest::initTestCase() {
    // The tests open and close top-level widgets one after another. By default Qt quits the
    // application once the last window closes, which could end event processing for the tests that
    // follow.
    QApplication::setQuitOnLastWindowClosed(false);
}

void LivePlazaViewsTest::cleanup() {
    // The opener is shared by the whole process. Without this, a recording opener set by one test
    // would still be in place for the next, even when the first one stopped early at a failed
    // check.
    UrlOpener::setInstance(nullptr);
    drainEvents();
}

void LivePlazaViewsTest::sections_data() {
    QTest::addColumn<qsizetype>("rooms");
    QTest::addColumn<QList<qint64>>("rows");
    // "r<from>-<to>" for rooms, "b<index>" for a banner.
    QTest::addColumn<QStringList>("expected");
    // A grid row holds two tiles, so a banner at row 1 goes in after 2 rooms. The end of a range
    // is exclusive: r0-2 holds rooms 0 and 1, and r2-3 holds only the third.
    QTest::newRow("3 rooms, row 1") << qsizetype(3) << QList<qint64>{1} << QStringList{"r0-2", "b0", "r2-3"};
    // Banners keep the order of the list. Row 3 puts b0 after 6 rooms; b1 asks for row 1, which
    // has already gone by, so it follows b0 directly, with no empty room range between them.
    QTest::newRow("10 rooms, rows 3 then 1")
        << qsizetype(10) << QList<qint64>{3, 1} << QStringList{"r0-6", "b0", "b1", "r6-10"};
    QTest::newRow("row 0 first") << qsizetype(4) << QList<qint64>{0} << QStringList{"b0", "r0-4"};
    QTest::newRow("row 10^9 after all rooms")
        << qsizetype(5) << QList<qint64>{1'000'000'000} << QStringList{"r0-5", "b0"};
    // Twice the row is past 64 bits: still after all rooms, and the banner after it too.
    QTest::newRow("row near the 64-bit end")
        << qsizetype(5) << QList<qint64>{std::numeric_limits<qint64>::max(), 1}
        << QStringList{"r0-5", "b0", "b1"};
    // Row 2 means 4 rooms, which leaves the fifth alone in the section after the banner.
    QTest::newRow("half of an odd count")
        << qsizetype(5) << QList<qint64>{2} << QStringList{"r0-4", "b0", "r4-5"};
    // The rows 2 and 0 play no part without rooms: both banners appear, in list order, and there
    // is no empty section for rooms.
    QTest::newRow("no rooms: banners only") << qsizetype(0) << QList<qint64>{2, 0} << QStringList{"b0", "b1"};
    QTest::newRow("no banners") << qsizetype(3) << QList<qint64>{} << QStringList{"r0-3"};
}

void LivePlazaViewsTest::sections() {
    QFETCH(qsizetype, rooms);
    QFETCH(QList<qint64>, rows);
    QFETCH(QStringList, expected);
    QList<LiveBanner> banners;
    for (qint64 row : rows) {
        banners.append(pvBanner(banners.size() + 1, row, 1));
    }
    QStringList shown;
    // Each section becomes a short text, so one comparison covers the order, the kind and the
    // bounds of all sections, and a failure shows both lists in readable form.
    for (const LiveGridSection& s : liveGridSections(rooms, banners)) {
        shown << (s.isBanner() ? QStringLiteral("b%1").arg(s.banner)
                               : QStringLiteral("r%1-%2").arg(s.from).arg(s.to));
    }
    QCOMPARE(shown, expected);
}

void LivePlazaViewsTest::tileTexts_data() {
    QTest::addColumn<bool>("living");
    QTest::addColumn<bool>("recommend");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("nick"); // "-" for none
    QTest::addColumn<qint64>("online");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("count"); // "-" for none
    QTest::addColumn<QString>("shownTitle");
    QTest::addColumn<QString>("hostName");
    // 12345 is shown in units of ten thousand with one decimal, which gives 1.2万.
    QTest::newRow("living") << true << false << "唱歌"
                            << "alice" << qint64(12345) << "直播中"
                            << "1.2万"
                            << "唱歌"
                            << "alice";
    // Off air the count is missing altogether, although the card still says 50. That differs from
    // the living room with 0 viewers further down, which does show a 0.
    QTest::newRow("off air: no count") << false << true << "唱歌"
                                       << "alice" << qint64(50) << "未开播"
                                       << "-"
                                       << "唱歌"
                                       << "alice";
    // An empty title falls back to one built from the host's name.
    QTest::newRow("no title") << true << false << ""
                              << "erin" << qint64(3) << "直播中"
                              << "3"
                              << "erin的直播间"
                              << "erin";
    // Outside texts on one line, cut before they are laid out.
    QTest::newRow("long title over lines")
        << true << false << QString(1000, u'长') + u'\n' << "a\nb" << qint64(1) << "直播中"
        << "1" << QString(300, u'长') + QChar(0x2026) << "a b";
    // Both fallbacks work together: without a nickname the host is named by the id 7, and the
    // missing title is then built from that name.
    QTest::newRow("no nickname") << true << true << ""
                                 << "-" << qint64(0) << "直播中"
                                 << "0"
                                 << "主播7的直播间"
                                 << "主播7";
}

void LivePlazaViewsTest::tileTexts() {
    QFETCH(bool, living);
    QFETCH(bool, recommend);
    QFETCH(QString, title);
    QFETCH(QString, nick);
    QFETCH(qint64, online);
    LiveRoomCard card;
    card.roomId = 1;
    card.isLiving = living;
    card.isRecommend = recommend;
    card.title = title;
    card.onlineCount = online;
    card.host.id = 7;
    // The dash leaves the optional nickname unset, which is not the same as setting it to an empty
    // string.
    if (nick != u"-") {
        card.host.nickName = nick;
    }
    const LiveRoomTileTexts texts = liveRoomTileTexts(card);
    QTEST(texts.status, "status");
    QCOMPARE(texts.recommend, recommend);
    // A missing count is turned into the dash used in the table. It cannot be confused with a
    // count of zero, which reads "0".
    QTEST(texts.count.value_or(QStringLiteral("-")), "count");
    QTEST(texts.title, "shownTitle");
    QTEST(texts.hostName, "hostName");
}

void LivePlazaViewsTest::routerPagePattern_data() {
    QTest::addColumn<QString>("location");
    QTest::addColumn<QString>("pattern");
    QTest::newRow("tab page") << "/live"
                              << "/live";
    // The query and the fragment are not part of the match, and the pattern keeps the name of the
    // parameter in place of its value 12.
    QTest::newRow("child with a parameter and a query") << "/live/room/12?from=banner#top"
                                                        << "/live/room/:roomId";
    QTest::newRow("child in the root navigator") << "/live/leaderboard"
                                                 << "/live/leaderboard";
    QTest::newRow("trailing slash") << "/login/"
                                    << "/login";
    // The shape of the path fits, but the parameter must be an integer. The answer is then an
    // empty pattern, the same as for a page that does not exist.
    QTest::newRow("integer parameter that is none") << "/community/abc"
                                                    << "";
    QTest::newRow("nothing") << "/no/such/page"
                             << "";
}

void LivePlazaViewsTest::routerPagePattern() {
    QFETCH(QString, location);
    AppContext context;
    std::unique_ptr<Router> router(AppRoutes::createRouter(&context));
    QTEST(router->pagePattern(location), "pattern");
    // The router has to go before the context it was created with. Its destruction may post
    // deferred deletions, and no event loop is running here to handle them, so the next line
    // delivers them at once while the context is still alive.
    router.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void LivePlazaViewsTest::bannerLinks_data() {
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("openType");
    QTest::addColumn<QString>("location"); // where the router is afterwards
    QTest::addColumn<QString>("opened");   // what reached the system opener, empty for nothing
    QTest::addColumn<bool>("logged");
    const QString plaza = QStringLiteral("/live");
    // The form of the link decides where it goes, not the open type: an in-app path marked
    // external still goes to the router, and further down an https address marked inner still goes
    // to the system opener.
    QTest::newRow("in-app path, external") << "/live/leaderboard"
                                           << "external"
                                           << "/live/leaderboard"
                                           << "" << false;
    QTest::newRow("in-app path with blanks") << "  /live/leaderboard "
                                             << "inner"
                                             << "/live/leaderboard"
                                             << "" << false;
    QTest::newRow("https, inner") << "https://example.org/a"
                                  << "inner" << plaza << "https://example.org/a" << false;
    QTest::newRow("https, external") << "https://example.org/a"
                                     << "external" << plaza << "https://example.org/a" << false;
    QTest::newRow("javascript") << "javascript:alert(1)"
                                << "inner" << plaza << "" << true;
    QTest::newRow("file, external") << "file:///etc/passwd"
                                    << "external" << plaza << "" << true;
    QTest::newRow("custom scheme") << "calc:run"
                                   << "external" << plaza << "" << true;
    QTest::newRow("http without host") << "http:///x"
                                       << "external" << plaza << "" << true;
    QTest::newRow("sign-in page") << "/login"
                                  << "inner" << plaza << "" << true;
    // %6C is the letter l, so once decoded and without its trailing slash this is the sign-in page
    // again. A plain text comparison with /login would miss it.
    QTest::newRow("sign-in page, encoded") << "/%6Cogin/"
                                           << "external" << plaza << "" << true;
    QTest::newRow("registration") << "/register?code=1"
                                  << "inner" << plaza << "" << true;
    QTest::newRow("start page") << "/welcome"
                                << "inner" << plaza << "" << true;
    QTest::newRow("no such page") << "/nowhere/at/all"
                                  << "inner" << plaza << "" << true;
    // It starts with a slash like an in-app path, but two slashes introduce a host name. It must
    // reach neither the router nor the opener.
    QTest::newRow("another host by path") << "//evil.example/x"
                                          << "inner" << plaza << "" << true;
    // A blank link counts as no link: nothing opens, and nothing is logged either, unlike the
    // refused ones above.
    QTest::newRow("blank") << "   "
                           << "external" << plaza << "" << false;
}

void LivePlazaViewsTest::bannerLinks() {
    QFETCH(QString, link);
    QFETCH(QString, openType);
    QFETCH(QString, location);
    QFETCH(QString, opened);
    QFETCH(bool, logged);
    auto opener = std::make_shared<RecordingUrlOpener>();
    UrlOpener::setInstance(opener);
    AppContext context;
    std::unique_ptr<Router> router(AppRoutes::createRouter(&context));
    router->view()->resize(480, 800);
    router->go(QStringLiteral("/live"));
    drainEvents();
    // Most rows expect the router to stay at the plaza, so the test first makes sure that it got
    // there. Otherwise a failed start could look like a wrong decision about the link.
    QCOMPARE(router->currentLocation(), QStringLiteral("/live"));

    // Started only after the router has opened the plaza, so that the log lines of that first
    // navigation are not captured.
    LogCapture log;
    runTask(openLiveBannerLink(router->view(), pvImage(1, link, openType), QStringLiteral("活动")));
    drainEvents();
    QCOMPARE(router->currentLocation(), location);
    QStringList reached;
    for (const QUrl& url : opener->opened()) {
        reached << url.toString();
    }
    // An empty column stands for an empty list. A list holding one empty string would mean that
    // the opener was called after all.
    QCOMPARE(reached, opened.isEmpty() ? QStringList() : QStringList{opened});
    QCOMPARE(log.contains(QStringLiteral("banner link refused")), logged);
    router.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void LivePlazaViewsTest::carouselOfOnePicture() {
    ScopedManualClock clock;
    auto carousel = pvCarousel(pvBanner(1, 0, 1));
    QVERIFY(!carousel->showsDots());
    QVERIFY(!carousel->autoPlaying());
    clock->advance(3 * LiveBannerCarousel::autoPlayMs);
    QCOMPARE(carousel->currentIndex(), 0);
    // Both directions are tried with 250 px, more than the 200 that turns a carousel with several
    // pictures, so the index stays at 0 because of the single picture and not because the drag was
    // too short.
    pvDrag(carousel.get(), QPointF(300, 60), -250);
    pvDrag(carousel.get(), QPointF(50, 60), 250);
    QCOMPARE(carousel->currentIndex(), 0);
    QVERIFY(!carousel->autoPlaying());

    // Without pictures it takes no room at all.
    LiveBannerCarousel empty(pvBanner(2, 0, 0));
    QCOMPARE(empty.heightForWidth(750), 0);
    QCOMPARE(carousel->heightForWidth(750), 280);
}

void LivePlazaViewsTest::carouselPagesBothWaysWithoutEnd() {
    ScopedManualClock clock;
    auto carousel = pvCarousel(pvBanner(1, 0, 3));
    QVERIFY(carousel->showsDots());
    QCOMPARE(carousel->currentIndex(), 0);
    // Back once from the first shows the last.
    pvDrag(carousel.get(), QPointF(50, 60), 200);
    // Dragging to the right goes back, so 0 becomes 2 with three pictures. The two drags to the
    // left that follow go through 0 to 1.
    QCOMPARE(carousel->currentIndex(), 2);
    pvDrag(carousel.get(), QPointF(300, 60), -200);
    pvDrag(carousel.get(), QPointF(300, 60), -200);
    QCOMPARE(carousel->currentIndex(), 1);
    // Many turns the same way only go round.
    for (int i = 0; i < 31; ++i) {
        pvDrag(carousel.get(), QPointF(300, 60), -200);
    }
    // Each of the 31 drags moves on by one from index 1: 32 % 3 = 2. An index that stopped at the
    // last picture would also give 2, but the step from 2 to 0 above already rules that out.
    QCOMPARE(carousel->currentIndex(), (1 + 31) % 3);
    // A short drag springs back.
    const int before = carousel->currentIndex();
    // 30 px stays below the distance that turns a page, while the 200 px above is beyond it.
    pvDrag(carousel.get(), QPointF(200, 60), -30);
    QCOMPARE(carousel->currentIndex(), before);
}

void LivePlazaViewsTest::carouselTurnsEveryFourSeconds() {
    ScopedManualClock clock;
    auto carousel = pvCarousel(pvBanner(1, 0, 3));
    QVERIFY(carousel->autoPlaying());
    // One millisecond short of the interval and then the last one: this pins down the exact moment
    // of the turn, not only that a turn happens at some time.
    clock->advance(LiveBannerCarousel::autoPlayMs - 1);
    QCOMPARE(carousel->currentIndex(), 0);
    clock->advance(1);
    QCOMPARE(carousel->currentIndex(), 1);
    // Two more intervals in one step count as two turns, from 1 through 2 to 0.
    clock->advance(2 * LiveBannerCarousel::autoPlayMs);
    QCOMPARE(carousel->currentIndex(), 0);
    // A hidden carousel keeps its picture.
    carousel->hide();
    // Two intervals would take a turning carousel from 0 to 2. Three would bring it back to 0 and
    // prove nothing.
    clock->advance(2 * LiveBannerCarousel::autoPlayMs);
    QCOMPARE(carousel->currentIndex(), 0);
}

void LivePlazaViewsTest::heldPointerStopsTheTurning() {
    ScopedManualClock clock;
    auto carousel = pvCarousel(pvBanner(1, 0, 3));
    clock->advance(3000);
    pvMouse(carousel.get(), QEvent::MouseButtonPress, QPointF(100, 60));
    QVERIFY(!carousel->autoPlaying());
    // With three pictures, five intervals would end on another picture than the first if the
    // pointer did not stop the turning.
    clock->advance(5 * LiveBannerCarousel::autoPlayMs);
    QCOMPARE(carousel->currentIndex(), 0);
    // Hidden while held (the page switched away), the contact ends without a release.
    carousel->hide();
    // autoPlaying() is true again although the carousel is hidden. It tells that no pointer holds
    // the turning, not that pictures change right now; a hidden carousel keeps its picture all the
    // same.
    QVERIFY(carousel->autoPlaying());
    carousel->show();
    pvMouse(carousel.get(), QEvent::MouseButtonPress, QPointF(100, 60));
    QVERIFY(!carousel->autoPlaying());
    // Released: a whole 4 s again before the next turn.
    pvMouse(carousel.get(), QEvent::MouseButtonRelease, QPointF(100, 60));
    QVERIFY(carousel->autoPlaying());
    // The 3000 ms that passed before the first press do not count towards this wait. If they did,
    // the turn would come after only 1000 ms.
    clock->advance(LiveBannerCarousel::autoPlayMs - 1);
    QCOMPARE(carousel->currentIndex(), 0);
    clock->advance(1);
    QCOMPARE(carousel->currentIndex(), 1);
}

void LivePlazaViewsTest::moreBannerPicturesStartAtTheFirst() {
    ScopedManualClock clock;
    auto carousel = pvCarousel(pvBanner(1, 0, 2));
    clock->advance(LiveBannerCarousel::autoPlayMs);
    QCOMPARE(carousel->currentIndex(), 1);
    // Half of the wait is used up here on purpose. If the change to three pictures kept the
    // running wait, the next turn would come after 2000 ms and the check at 3999 ms would fail.
    clock->advance(LiveBannerCarousel::autoPlayMs / 2);

    // The same count keeps the position.
    carousel->setBanner(pvBanner(1, 0, 2));
    QCOMPARE(carousel->currentIndex(), 1);

    carousel->setBanner(pvBanner(1, 0, 3));
    QCOMPARE(carousel->currentIndex(), 0);
    // The wait starts again.
    clock->advance(LiveBannerCarousel::autoPlayMs - 1);
    QCOMPARE(carousel->currentIndex(), 0);

    // The first dot is the wide one: 16 + 6 + 6 wide with gaps of 4, centred, near the bottom.
    const QImage image = pvRender(*carousel);
    saveTestScreenshot(image, QStringLiteral("live_banner_three_dots"));
    // The row of dots is 16 + 6 + 6 + 8 = 36 px wide, so at a width of 375 it starts at 339 / 2 =
    // 169 in whole pixels. With a height of 140, y is 129.
    const int left = (carousel->width() - (16 + 6 + 6 + 2 * 4)) / 2;
    const int y = carousel->height() - 8 - 3;
    // x = 181 lies inside the first dot only if that dot is the wide one, which reaches from 169
    // to 185; a 6 px dot would end at 175. The second sample is taken 12 px higher, clear of the
    // dots, so the comparison does not depend on the colour of the ground itself.
    const QColor wide = image.pixelColor(left + 12, y);
    const QColor ground = image.pixelColor(left + 12, y - 12);
    QVERIFY2(wide.red() > ground.red() + 6, qPrintable(wide.name() + u' ' + ground.name()));

    // Fewer pictures: back to the first, and one picture stops the turning.
    carousel->setBanner(pvBanner(1, 0, 1));
    QCOMPARE(carousel->currentIndex(), 0);
    QVERIFY(!carousel->autoPlaying());
}

void LivePlazaViewsTest::bannerTaps() {
    ScopedManualClock clock;
    auto opener = std::make_shared<RecordingUrlOpener>();
    UrlOpener::setInstance(opener);
    LiveBanner banner = pvBanner(1, 0, 0);
    // Only the second picture has a usable link. Which picture is showing at the moment of the tap
    // therefore decides whether something opens.
    banner.images = {pvImage(0, QStringLiteral("   ")), pvImage(1, QStringLiteral("https://example.org/b"))};
    auto carousel = pvCarousel(banner);
    LogCapture log;
    pvTap(carousel.get(), QPointF(100, 60));
    drainEvents();
    QVERIFY(opener->opened().isEmpty());
    // The shorter text also covers the refusal message, so the blank link must leave no line about
    // a banner link at all.
    QVERIFY(!log.contains(QStringLiteral("banner link")));
    // The tap still held the turning and let it go again.
    QVERIFY(carousel->autoPlaying());

    clock->advance(LiveBannerCarousel::autoPlayMs);
    QCOMPARE(carousel->currentIndex(), 1);
    pvTap(carousel.get(), QPointF(100, 60));
    drainEvents();
    QCOMPARE(opener->opened(), QList<QUrl>{QUrl(QStringLiteral("https://example.org/b"))});
    // A drag is no tap.
    pvDrag(carousel.get(), QPointF(300, 60), -200);
    pvDrag(carousel.get(), QPointF(300, 60), -200);
    drainEvents();
    QCOMPARE(opener->opened().size(), 1);
}

void LivePlazaViewsTest::gridPaintsOnlyVisibleTiles() {
    ScopedManualClock clock;
    LiveRoomGridView view;
    view.resize(400, 700);
    view.show();
    for (int page = 0; page < 50; ++page) {
        // Page 0 brings rooms 1 to 20, page 1 rooms 21 to 40 and so on up to 1000, added piece by
        // piece as when loading further pages.
        view.appendRooms(pvRooms(1 + page * 20, 20));
    }
    view.setBanners({pvBanner(1, 3, 2), pvBanner(2, 200, 1)});
    drainEvents();
    QCOMPARE(view.roomCount(), 1000);
    const QRect viewport = view.viewport()->rect();

    for (const int offset : {0, view.maxScrollOffset() / 2, view.maxScrollOffset()}) {
        view.setScrollOffset(offset);
        // All three offsets lie within the scroll range, so the view must take them over
        // unchanged.
        QCOMPARE(view.scrollOffset(), offset);
        // repaint() paints before it returns, where update() would only ask for it. paintedTiles()
        // therefore belongs to the offset just set.
        view.viewport()->repaint();
        const QList<qsizetype> painted = view.paintedTiles();
        QVERIFY(!painted.isEmpty());
        // A tile is about 176 x 235: a 700 px viewport shows at most four rows of two.
        QVERIFY2(painted.size() <= 10, qPrintable(QString::number(painted.size())));
        for (qsizetype index : painted) {
            // tileRect() answers in viewport coordinates, with the scroll offset already taken
            // off, so it can be compared with the viewport's own rectangle.
            QVERIFY(view.tileRect(index).intersects(viewport));
        }
        // What is in view was painted: the tile under the middle of the viewport among them.
        for (qsizetype index = 0; index < view.roomCount(); index += 1) {
            const QRect tile = view.tileRect(index);
            if (tile.contains(viewport.center())) {
                QVERIFY(painted.contains(index));
            }
        }
    }

    // Appending keeps the scroll position; a reset goes back to the top.
    const int offset = view.maxScrollOffset() / 2;
    view.setScrollOffset(offset);
    view.appendRooms(pvRooms(5000, 20));
    QCOMPARE(view.scrollOffset(), offset);
    view.clearRooms();
    QCOMPARE(view.scrollOffset(), 0);
    QCOMPARE(view.roomCount(), 0);
}

void LivePlazaViewsTest::gridPlacesCarouselsNearView() {
    ScopedManualClock clock;
    LiveRoomGridView view;
    view.resize(400, 700);
    view.show();
    view.appendRooms(pvRooms(1, 100));
    // Row 1 puts banner 11 after tiles 0 and 1, row 40 puts banner 12 between tiles 79 and 80, and
    // row 41 puts banner 13 between tiles 81 and 82. The last one has no pictures.
    view.setBanners({pvBanner(11, 1, 3), pvBanner(12, 40, 1), pvBanner(13, 41, 0)});
    drainEvents();

    // At the top only the first banner's carousel exists, between the first and the second row.
    QList<LiveBannerCarousel*> placed = view.carousels();
    QCOMPARE(placed.size(), 1);
    QCOMPARE(placed[0]->objectName(), QStringLiteral("banner_11"));
    QVERIFY(placed[0]->geometry().top() > view.tileRect(1).bottom());
    QVERIFY(placed[0]->geometry().bottom() < view.tileRect(2).top());
    // right() of a QRect is the last pixel inside it, hence the + 1: the carousel spans both
    // columns and the space between them.
    QCOMPARE(placed[0]->width(), view.tileRect(1).right() - view.tileRect(0).left() + 1);
    // A QPointer turns null when its object is deleted, which lets the test see later whether the
    // carousel was destroyed or only hidden.
    QPointer<LiveBannerCarousel> first = placed[0];

    // A new list with the same banner keeps its carousel, which keeps its picture.
    clock->advance(LiveBannerCarousel::autoPlayMs);
    QCOMPARE(first->currentIndex(), 1);
    view.setBanners({pvBanner(11, 1, 3), pvBanner(12, 40, 1), pvBanner(13, 41, 0)});
    QCOMPARE(view.carousels().value(0), first.data());
    QCOMPARE(first->currentIndex(), 1);

    // Far down only the one at row 40; the banner without pictures has none and takes no room.
    const int gap = view.tileRect(4).top() - view.tileRect(2).bottom() - 1;
    // Adding the current offset turns the viewport position into a position in the content; taking
    // off 100 leaves tile 79 starting 100 px below the top, with the banner after it in view.
    view.setScrollOffset(view.tileRect(79).top() + view.scrollOffset() - 100);
    drainEvents();
    // The list has to be fetched again, since scrolling away deletes carousels and the pointers in
    // the old list may no longer be valid.
    placed = view.carousels();
    QCOMPARE(placed.size(), 1);
    QCOMPARE(placed[0]->objectName(), QStringLiteral("banner_12"));
    QVERIFY(!first);
    QVERIFY(placed[0]->geometry().top() > view.tileRect(79).bottom());
    // The banner adds its own height and one more gap: one gap above it and one below.
    QCOMPARE(view.tileRect(80).top() - view.tileRect(79).bottom() - 1, placed[0]->height() + 2 * gap);
    // Between these two tiles lies the banner without pictures, and yet the distance is that of
    // two ordinary rows.
    QCOMPARE(view.tileRect(82).top() - view.tileRect(81).bottom() - 1, gap);
}

void LivePlazaViewsTest::gridNearEnd() {
    ScopedManualClock clock;
    LiveRoomGridView view;
    view.resize(400, 700);
    QSignalSpy nearEnd(&view, &LiveRoomGridView::nearEnd);
    // Hidden, its layout asks for nothing; on screen the short first page leaves the end in reach.
    view.appendRooms(pvRooms(1, 2));
    drainEvents();
    QCOMPARE(nearEnd.count(), 0);
    view.show();
    // The signal does not come from inside show() but only once the pending events run, hence the
    // second check after drainEvents().
    QCOMPARE(nearEnd.count(), 0);
    drainEvents();
    QCOMPARE(nearEnd.count(), 1);

    // A long page does not; scrolling to within 400 px of the end does, each scroll there.
    view.appendRooms(pvRooms(3, 40));
    drainEvents();
    QCOMPARE(nearEnd.count(), 1);
    const int max = view.maxScrollOffset();
    // Makes sure that the content is long enough for the offsets below to tell near from far. On a
    // short page every position would be near the end.
    QVERIFY(max > 2 * LiveRoomGridView::loadAheadPx);
    // Exactly 400 px before the end is still too far, and one pixel further is near enough: the
    // limit itself does not count.
    view.setScrollOffset(max - LiveRoomGridView::loadAheadPx);
    QCOMPARE(nearEnd.count(), 1);
    view.setScrollOffset(max - LiveRoomGridView::loadAheadPx + 1);
    QCOMPARE(nearEnd.count(), 2);
    view.setScrollOffset(max);
    QCOMPARE(nearEnd.count(), 3);

    // A status change (a failed page) asks for nothing by itself: the next scroll does.
    LiveRoomGridView::Status failed;
    failed.error = QStringLiteral("网络错误");
    view.setStatus(failed);
    drainEvents();
    QCOMPARE(nearEnd.count(), 3);
    // Still within reach of the end, so this scroll is the new attempt after the failure.
    view.setScrollOffset(max - 10);
    QCOMPARE(nearEnd.count(), 4);
}

void LivePlazaViewsTest::gridPullAndTap() {
    ScopedManualClock clock;
    LiveRoomGridView view;
    view.resize(400, 700);
    view.show();
    view.appendRooms(pvRooms(1, 40));
    drainEvents();
    QSignalSpy refresh(&view, &LiveRoomGridView::refreshRequested);
    QSignalSpy tapped(&view, &LiveRoomGridView::roomTapped);

    // Scrolling up at the top pulls; a second pull while refreshing asks nothing more.
    pvWheelUp(view.viewport(), 120);
    // One notch of 120 is not enough for a pull; the second one brings the sum to 240 and asks for
    // the refresh.
    QCOMPARE(refresh.count(), 0);
    pvWheelUp(view.viewport(), 120);
    QCOMPARE(refresh.count(), 1);
    QVERIFY(view.isRefreshing());
    // This event alone carries the 240 that were enough above, so only the running refresh keeps
    // it from asking again.
    pvWheelUp(view.viewport(), 240);
    QCOMPARE(refresh.count(), 1);
    view.setRefreshing(false);
    QVERIFY(!view.isRefreshing());
    // Away from the top, scrolling up is only scrolling.
    view.setScrollOffset(300);
    pvWheelUp(view.viewport(), 120);
    pvWheelUp(view.viewport(), 120);
    QCOMPARE(refresh.count(), 1);

    // Back to the top, so that tiles 0 and 3 are in view and their rectangles are points that can
    // be tapped.
    view.setScrollOffset(0);
    pvTap(view.viewport(), view.tileRect(3).center());
    QCOMPARE(tapped.count(), 1);
    // Index 3 is room 1 + 3 = 4. The signal carries the whole card, not only an index.
    QCOMPARE(tapped[0][0].value<LiveRoomCard>().roomId, 4);
    // The gap between the columns and a drag over a tile are no taps.
    pvTap(view.viewport(), QPoint(view.tileRect(0).right() + 4, view.tileRect(0).center().y()));
    pvMouse(view.viewport(), QEvent::MouseButtonPress, view.tileRect(0).center());
    // 40 px below the centre is still over the same tile, and no move was sent. The distance
    // between press and release is enough to rule out a tap.
    pvMouse(view.viewport(), QEvent::MouseButtonRelease, view.tileRect(0).center() + QPoint(0, 40));
    QCOMPARE(tapped.count(), 1);
}

void LivePlazaViewsTest::gridFooterAndEmptyArea_data() {
    QTest::addColumn<int>("rooms");
    QTest::addColumn<bool>("loading");
    QTest::addColumn<QString>("error");
    QTest::addColumn<bool>("hasMore");
    QTest::addColumn<QString>("footer");
    QTest::addColumn<bool>("spinner");
    const QString empty = QStringLiteral("暂时还没有直播间");
    // The rows show which state wins: loading shows the spinner and no text, an error shows its
    // message, and only without either does hasMore decide. When it is false, the text depends on
    // whether there are rooms.
    QTest::newRow("loading more") << 4 << true << "" << true << "" << true;
    QTest::newRow("more to come") << 4 << false << "" << true << "" << false;
    QTest::newRow("all loaded") << 4 << false << "" << false << "已加载全部内容" << false;
    QTest::newRow("later page failed") << 4 << false << "网络错误" << true << "网络错误" << false;
    QTest::newRow("first page loading") << 0 << true << "" << true << "" << true;
    QTest::newRow("first page failed") << 0 << false << "网络超时" << true << "网络超时" << false;
    QTest::newRow("nothing") << 0 << false << "" << false << empty << false;
}

void LivePlazaViewsTest::gridFooterAndEmptyArea() {
    QFETCH(int, rooms);
    QFETCH(bool, loading);
    QFETCH(QString, error);
    QFETCH(bool, hasMore);
    ScopedManualClock clock;
    LiveRoomGridView view;
    view.resize(400, 700);
    view.show();
    view.appendRooms(pvRooms(1, rooms));
    view.setBanners({pvBanner(1, 0, 1)});
    view.setStatus({loading, error, hasMore, QStringLiteral("暂时还没有直播间")});
    drainEvents();
    QTEST(view.footerText(), "footer");
    auto* spinner = view.viewport()->findChild<QWidget*>(QStringLiteral("liveGridSpinner"));
    // The spinner must exist in every state and is only hidden when nothing loads. Without this
    // check a missing one would crash the next line.
    QVERIFY(spinner);
    QTEST(spinner->isVisible(), "spinner");
    // Without rooms the banner comes first, then the 320 px area.
    if (rooms == 0) {
        QCOMPARE(view.carousels().size(), 1);
        const QRect banner = view.carousels()[0]->geometry();
        if (loading) {
            QVERIFY(spinner->geometry().top() > banner.bottom());
            // The spinner has to lie within the empty area right below the banner, with 24 px of
            // tolerance. Were the banner left out of the layout, the check above would fail.
            QVERIFY(spinner->geometry().bottom() < banner.bottom() + LiveRoomGridView::emptyAreaHeight + 24);
        }
    }
    // The row's name is part of the file name, so the rows do not overwrite each other's pictures.
    saveTestScreenshot(view.grab(), QStringLiteral("live_grid_status_") + QTest::currentDataTag());
}

void LivePlazaViewsTest::gridLookedAt() {
    ScopedManualClock clock;
    LiveRoomGridView view;
    view.resize(400, 760);
    view.show();
    QList<LiveRoomCard> rooms = pvRooms(1, 9);
    // The first tiles cover the different texts in one picture: room 2 has no title, and room 3
    // has no nickname but a title too long for a tile.
    rooms[1].title.clear();
    rooms[2].host.nickName.reset();
    rooms[2].title = QStringLiteral("一个很长很长很长很长很长很长很长的直播间标题");
    view.appendRooms(rooms);
    view.setBanners({pvBanner(1, 1, 3)});
    view.setStatus({false, QString(), false, QStringLiteral("暂时还没有直播间")});
    drainEvents();
    const QImage image = pvRender(view);
    saveTestScreenshot(image, QStringLiteral("live_grid_tiles"));
    // The living tile's accent badge and the off-air tile's dark one sit at their tiles' top left.
    const QRect living = view.tileRect(0);
    const QRect offAir = view.tileRect(2);
    // The rectangle is in viewport coordinates while the image covers the whole view. Sampling 10
    // px inside the corner works as long as both start at the same point, so a frame or a header
    // in the view would shift it.
    const QColor accent = image.pixelColor(living.topLeft() + QPoint(10, 10));
    QVERIFY2(accent.red() > 200 && accent.green() < 120, qPrintable(accent.name()));
    const QColor dark = image.pixelColor(offAir.topLeft() + QPoint(10, 10));
    QVERIFY2(dark.red() < 60, qPrintable(dark.name()));
    QCOMPARE(view.carousels().size(), 1);
}

// The class with Q_OBJECT is declared in this source file and not in a header, so the generated
// moc code has to be included here, after the class.
PELORA_TEST_MAIN(LivePlazaViewsTest)
#include "live_plaza_views_test.moc"
