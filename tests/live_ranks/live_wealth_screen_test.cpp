// The wealth-level page against the live desk over loopback, on the manual clock: the header's progress and
// texts, the level rows' perks and marks, the amounts, the retry and pull, and a user switch. Wealth records
// of a chosen shape are the desk's answers with their fields replaced.

#include "live/live_format.h"
#include "live/live_rig.h"
#include "live/live_wealth_registry.h"
#include "main/test_registry.h"
#include "screens/live/live_wealth_screen.h"
#include "support/event_pump.h"
#include "support/test_screenshot.h"
#include "widgets/member_list_item/member_row_list.h"
#include "widgets/progress_ring.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QWheelEvent>

using liverig::Json;
using liverig::Rig;

namespace {

// Optional fields are left out when the string is null, which is what the defaults are. An empty
// but non-null string would still be written, so pass QString() to leave a field out.
Json wealthLevelJson(qint64 level, const QString& name, double minAmount, const QString& danmaku = QString(),
                     const QString& effect = QString(), const QString& badgeColor = QString()) {
    Json entry{{"level", level}, {"name", name.toStdString()}, {"minAmount", minAmount}};
    if (!danmaku.isNull()) {
        entry["danmakuColor"] = danmaku.toStdString();
    }
    if (!effect.isNull()) {
        entry["entryEffect"] = effect.toStdString();
    }
    if (!badgeColor.isNull()) {
        entry["badgeColor"] = badgeColor.toStdString();
    }
    return entry;
}

// Goes through fromJson() so that the pure functions are tested on a record read the same way as a
// served one.
LiveWealth wealthOf(const Json& levels, double amount, qint64 level) {
    return LiveWealth::fromJson(Json{{"levels", levels}, {"amount", amount}, {"level", level}});
}

// Lv.1 青铜 at 0, Lv.2 白银 at 100, Lv.3 黄金 at 500.
Json wealthThreeLevels() {
    // Each level has a different shape: the first has no extras, the second has a hex danmaku
    // colour, a banner and a badge colour, the third has a colour word, an animation and no badge
    // colour.
    return Json::array({wealthLevelJson(1, QStringLiteral("青铜"), 0),
                        wealthLevelJson(2, QStringLiteral("白银"), 100, QStringLiteral("#33CCFF"),
                                        QStringLiteral("banner"), QStringLiteral("#3366FF")),
                        wealthLevelJson(3, QStringLiteral("黄金"), 500, QStringLiteral("gold"),
                                        QStringLiteral("animation"))});
}

// Imitates a pull to refresh with two wheel notches upwards, 120 units each. The list is put at
// its top first so the notches have nothing left to scroll, and sendEvent() delivers them before
// this returns.
void wealthPull(MemberRowList* list) {
    list->jumpToTop();
    const QPointF at = QRectF(list->viewport()->rect()).center();
    for (int notch = 0; notch < 2; ++notch) {
        QWheelEvent wheel(at, list->viewport()->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(list->viewport(), &wheel);
    }
}

} // namespace

// Most tests here queue an answer with nextWealth(), open the screen or pull its list, wait for
// the result and then read the widgets. The progress and perk tables call the formatting functions
// directly and need no screen.
class LiveWealthScreenTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void progressAndNextText_data();
    void progressAndNextText();
    void perks_data();
    void perks();

    void noLevelYetShowsTheWayToTheNext();
    void levelRowsMarkWhatIsReached();
    void theTopLevelAndNoLevels();
    void aFailedLoadRetriesAndAFailedPullReplacesTheData();
    void anotherUserSeesNothingOfTheLast();
    void theRanksDemoAsBobSeesIt();

private:
    // The caller owns the screen, which is built on the registry in m_wealth. As a local of the
    // test it is gone before cleanup() destroys that registry.
    std::unique_ptr<LiveWealthScreen> openWealth() {
        auto screen = std::make_unique<LiveWealthScreen>(*m_wealth);
        screen->resize(420, 900);
        screen->show();
        return screen;
    }
    // The next answer of "/live/wealth" carries these fields.
    void nextWealth(Json levels, double amount, qint64 level) {
        // The closing 1 limits the replaced fields to a single answer, so each load, retry or pull
        // needs its own call made beforehand; after that the desk's own record is served again.
        m_rig->service().knobs().amendResult(
            Rig::route(QStringLiteral("/live/wealth")),
            Json{{"levels", std::move(levels)}, {"amount", amount}, {"level", level}}, 1);
    }
    // True for a loaded and for a failed screen alike, so callers still check which one they got.
    // It is no use after a pull, when the old header is already there; those tests wait for the
    // pull indicator instead.
    static bool shown(LiveWealthScreen* screen) {
        return pumpUntil([screen] { return screen->header() || screen->failed(); });
    }

    std::unique_ptr<Rig> m_rig;
    std::unique_ptr<LiveWealthRegistry> m_wealth;
};

// Bob is signed in before any screen opens, so the wealth requests of the tests are his unless a
// test signs in another user.
void LiveWealthScreenTest::init() {
    m_wealth = std::make_unique<LiveWealthRegistry>();
    m_rig = std::make_unique<Rig>();
    QVERIFY(m_rig->start());
    QVERIFY(m_rig->signIn(QStringLiteral("bob")));
}

// Undoes init() in reverse: the rig goes first, while the registry still exists.
void LiveWealthScreenTest::cleanup() {
    m_rig.reset();
    m_wealth.reset();
}

// The level column is taken as the service states it and is not worked out from the amount, so
// rows can pair a level with an amount that does not fit it.
void LiveWealthScreenTest::progressAndNextText_data() {
    QTest::addColumn<QString>("levels"); // "level:minAmount,..."
    QTest::addColumn<double>("amount");
    QTest::addColumn<qint64>("level");
    QTest::addColumn<double>("progress");
    QTest::addColumn<QString>("next");
    // Without a current level the progress counts from 0: 40 of 100 is 0.4, and 60 are missing.
    QTest::newRow("no level yet") << "1:0,2:100" << 40.0 << qint64(0) << 0.4 << "距离 Lv.2 L2 还差 60";
    // The start is the current level's threshold: (250 - 100) / (300 - 100) is 0.75, with 50 left
    // to 300.
    QTest::newRow("from the current threshold")
        << "1:100,2:300" << 250.0 << qint64(1) << 0.75 << "距离 Lv.2 L2 还差 50";
    QTest::newRow("above every threshold") << "1:0,2:100" << 1200.0 << qint64(2) << 1.0 << "已达到最高等级";
    QTest::newRow("above every threshold without a level") << "1:0,2:100" << 1200.0 << qint64(0) << 1.0 << "";
    QTest::newRow("no levels") << "" << 40.0 << qint64(0) << 1.0 << "";
    // Level 3 starts at 500, but the first threshold above 100 is level 2's 200. The span from 500
    // to 200 is negative, so the progress is 0 while the text still counts 200 - 100.
    QTest::newRow("a current level not reached puts the next below it")
        << "1:0,2:200,3:500" << 100.0 << qint64(3) << 0.0 << "距离 Lv.2 L2 还差 100";
    // The next level is level 1 itself, the first above 100, so the span is 150 - 150. Progress
    // must be 0 there and not the result of a division by zero.
    QTest::newRow("a next threshold equal to the current one")
        << "1:150,2:150" << 100.0 << qint64(1) << 0.0 << "距离 Lv.1 L1 还差 50";
    // The search follows the list, not the thresholds: 500 comes first and is above 40, so it wins
    // over the nearer 100. That gives 40 / 500 = 0.08 and 460 missing.
    QTest::newRow("levels out of order: the first above the amount")
        << "3:500,1:0,2:100" << 40.0 << qint64(1) << 0.08 << "距离 Lv.3 L3 还差 460";
    // Whole amounts print without decimals, others with two: 1200 - 0.5 becomes 1199.50.
    QTest::newRow("decimals") << "1:0,2:1200" << 0.5 << qint64(1) << 0.5 / 1200
                              << "距离 Lv.2 L2 还差 1199.50";
}

void LiveWealthScreenTest::progressAndNextText() {
    QFETCH(QString, levels);
    QFETCH(double, amount);
    QFETCH(qint64, level);
    QFETCH(double, progress);
    QFETCH(QString, next);
    Json list = Json::array();
    // Turns "1:0,2:100" into levels 1 and 2 named L1 and L2. Skipping empty parts lets a row
    // without entries produce an empty array.
    for (const QString& entry : levels.split(u',', Qt::SkipEmptyParts)) {
        const QStringList parts = entry.split(u':');
        list.push_back(
            wealthLevelJson(parts[0].toLongLong(), QStringLiteral("L") + parts[0], parts[1].toDouble()));
    }
    const LiveWealth wealth = wealthOf(list, amount, level);
    QCOMPARE(liveWealthProgress(wealth), progress);
    QCOMPARE(liveWealthNextText(wealth), next);
}

void LiveWealthScreenTest::perks_data() {
    QTest::addColumn<QString>("danmaku");
    QTest::addColumn<QString>("effect");
    QTest::addColumn<QString>("perks");
    QTest::newRow("badge only") << QString() << QString() << "专属勋章";
    // The perk depends on a colour being given, not on whether it can be read; the effect "none"
    // adds nothing.
    QTest::newRow("an unreadable colour still counts") << "gold"
                                                       << "none"
                                                       << "专属勋章 · 彩色弹幕";
    QTest::newRow("banner") << QString() << "banner"
                            << "专属勋章 · 进场飘条";
    // The animation brings the banner along as one joined entry, so the banner does not appear a
    // second time on its own.
    QTest::newRow("animation includes the banner once") << "#FF0000"
                                                        << "animation"
                                                        << "专属勋章 · 彩色弹幕 · 进场飘条 + 全屏动画";
    // An unknown effect is dropped without a trace, which leaves the badge that every level here
    // has.
    QTest::newRow("an effect nobody knows") << QString() << "fireworks"
                                            << "专属勋章";
}

void LiveWealthScreenTest::perks() {
    QFETCH(QString, danmaku);
    QFETCH(QString, effect);
    QFETCH(QString, perks);
    const LiveWealthLevel level =
        LiveWealthLevel::fromJson(wealthLevelJson(1, QStringLiteral("L"), 0, danmaku, effect));
    QCOMPARE(liveWealthPerks(level).join(QStringLiteral(" · ")), perks);
}

void LiveWealthScreenTest::noLevelYetShowsTheWayToTheNext() {
    // Holding the reply for a second of manual time keeps the screen in its loading state long
    // enough to look at the spinner.
    m_rig->service().knobs().setDelay(Rig::route(QStringLiteral("/live/wealth")), 1'000);
    nextWealth(wealthThreeLevels(), 40, 0);
    auto screen = openWealth();
    // Waiting for the held reply proves the request has reached the service; advancing the clock
    // earlier could miss it.
    QVERIFY(pumpUntil([&] { return m_rig->service().repliesHeld() == 1; }));
    QVERIFY(screen->spinner()->isVisible());
    QVERIFY(!screen->retryButton()->isVisible());
    m_rig->clock().advance(1'000);
    QVERIFY(shown(screen.get()));
    LiveWealthHeader* header = screen->header();
    QCOMPARE(header->badgeText(), QStringLiteral("暂无等级"));
    QCOMPARE(header->amountText(), QStringLiteral("累计财富值 40"));
    // 40 of the 100 that level 2 asks for, counted from 0 because no level is held.
    QCOMPARE(header->progress(), 0.4);
    QCOMPARE(header->nextText(), QStringLiteral("距离 Lv.2 白银 还差 60"));
    QVERIFY(!screen->spinner()->isVisible());
    QVERIFY(!screen->noLevelsLabel());
}

void LiveWealthScreenTest::levelRowsMarkWhatIsReached() {
    // The user stands at level 3 without its threshold: its row keeps the tint but shows the threshold.
    nextWealth(wealthThreeLevels(), 1200.5, 3);
    auto screen = openWealth();
    QVERIFY(shown(screen.get()));
    QCOMPARE(screen->header()->amountText(), QStringLiteral("累计财富值 1200.50"));
    QCOMPARE(screen->header()->nextText(), QStringLiteral("已达到最高等级"));
    saveTestScreenshot(screen->grab(), QStringLiteral("wealth_top"));

    // The same level with less than its threshold of 500, so the rows can show that current and
    // reached are separate things.
    nextWealth(wealthThreeLevels(), 120, 3);
    wealthPull(screen->list());
    QVERIFY(screen->showsPullIndicator());
    // The header of the first load is still there, so only the vanishing indicator tells that the
    // new answer is in.
    QVERIFY(pumpUntil([&] { return !screen->showsPullIndicator(); }));
    QVERIFY(screen->header());
    QCOMPARE(screen->header()->amountText(), QStringLiteral("累计财富值 120"));
    // The badge colour of level 3 is unreadable: the header stays pink.
    QCOMPARE(screen->header()->colour(), QColor(0xFF, 0x3D, 0x7F));
    // The first threshold above 120 is level 3's own 500, so the span from current to next is zero
    // and the ring stays empty.
    QCOMPARE(screen->header()->progress(), 0.0);

    const QList<LiveWealthLevelTile*> tiles = screen->levelTiles();
    QCOMPARE(tiles.size(), 3);
    QCOMPARE(tiles[0]->stateText(), QStringLiteral("已达成"));
    QCOMPARE(tiles[0]->perksText(), QStringLiteral("专属勋章"));
    QVERIFY(!tiles[0]->sample());
    // 120 covers level 2's threshold of 100, and its hex colour can be drawn, so this row has both
    // the mark and a sample.
    QCOMPARE(tiles[1]->stateText(), QStringLiteral("已达成"));
    QCOMPARE(tiles[1]->perksText(), QStringLiteral("专属勋章 · 彩色弹幕 · 进场飘条"));
    QVERIFY(tiles[1]->sample());
    QCOMPARE(tiles[1]->sample()->text(), QStringLiteral("弹幕效果示例"));
    QVERIFY(!tiles[1]->isCurrent());
    QCOMPARE(tiles[2]->stateText(), QStringLiteral("500"));
    QCOMPARE(tiles[2]->perksText(), QStringLiteral("专属勋章 · 彩色弹幕 · 进场飘条 + 全屏动画"));
    // The colour word counts as a perk in the text above, but no sample is made from it.
    QVERIFY(!tiles[2]->sample());
    // The current mark comes from the level in the answer, the reached mark from the amount: 120
    // is short of 500.
    QVERIFY(tiles[2]->isCurrent());
    QVERIFY(!tiles[2]->isReached());
    saveTestScreenshot(screen->grab(), QStringLiteral("wealth_levels"));

    // Reached, the current level says so, and its badge colour tints the header.
    nextWealth(wealthThreeLevels(), 150, 2);
    wealthPull(screen->list());
    QVERIFY(pumpUntil([&] { return !screen->showsPullIndicator(); }));
    // The tiles are asked for again after the pull instead of reusing the pointers taken before
    // it.
    QCOMPARE(screen->levelTiles()[1]->stateText(), QStringLiteral("当前"));
    QCOMPARE(screen->header()->colour(), QColor(0x33, 0x66, 0xFF));
    // From 100 towards 500 with 150: 50 of a span of 400.
    QCOMPARE(screen->header()->progress(), 50.0 / 400);
    QCOMPARE(screen->header()->badgeText(), QStringLiteral("Lv.2 白银"));
}

void LiveWealthScreenTest::theTopLevelAndNoLevels() {
    // An empty list, not a missing one: the header still appears, with a full ring, and a label
    // stands where the rows would be.
    nextWealth(Json::array(), 40, 0);
    auto screen = openWealth();
    QVERIFY(shown(screen.get()));
    QCOMPARE(screen->header()->badgeText(), QStringLiteral("暂无等级"));
    QCOMPARE(screen->header()->progress(), 1.0);
    QCOMPARE(screen->header()->nextText(), QString());
    QVERIFY(screen->noLevelsLabel());
    QCOMPARE(screen->noLevelsLabel()->text(), QStringLiteral("暂未开放等级"));
    QVERIFY(screen->levelTiles().isEmpty());
}

void LiveWealthScreenTest::aFailedLoadRetriesAndAFailedPullReplacesTheData() {
    const QString route = Rig::route(QStringLiteral("/live/wealth"));
    // Refuses one request only, so the retry further down gets through.
    m_rig->service().knobs().refuse(route, QStringLiteral("维护中"), 1);
    auto screen = openWealth();
    QVERIFY(shown(screen.get()));
    QVERIFY(screen->retryButton()->isVisible());
    QCOMPARE(screen->retryButton()->text(), QStringLiteral("加载失败，点击重试"));
    QVERIFY(!screen->header());

    // Queued before the click, because the click itself sends the request that this answer is for.
    nextWealth(wealthThreeLevels(), 1200, 3);
    QTest::mouseClick(screen->retryButton(), Qt::LeftButton);
    QVERIFY(shown(screen.get()));
    QVERIFY(!screen->failed());
    QCOMPARE(screen->header()->amountText(), QStringLiteral("累计财富值 1200"));

    // The delay holds the refusal back, which gives the test a moment to see that the old data
    // stays up while the pull is running.
    m_rig->service().knobs().setDelay(route, 1'000);
    m_rig->service().knobs().refuse(route, QStringLiteral("维护中"), 1);
    wealthPull(screen->list());
    QVERIFY(pumpUntil([&] { return m_rig->service().repliesHeld() == 1; }));
    // The data stays while the pull runs.
    QVERIFY(screen->header());
    QVERIFY(screen->list()->isVisible());
    m_rig->clock().advance(1'000);
    QVERIFY(pumpUntil([&] { return screen->failed(); }));
    // A failed pull drops the record and hides the list, so the page returns to the retry button
    // and does not go on showing old amounts.
    QVERIFY(!screen->wealth());
    QVERIFY(screen->retryButton()->isVisible());
    QVERIFY(!screen->list()->isVisible());
    QVERIFY(!screen->showsPullIndicator());
}

void LiveWealthScreenTest::anotherUserSeesNothingOfTheLast() {
    nextWealth(wealthThreeLevels(), 777, 2);
    {
        // The inner scope destroys bob's screen before the registry is emptied and the user
        // changes.
        auto bobs = openWealth();
        QVERIFY(shown(bobs.get()));
        QCOMPARE(bobs->header()->amountText(), QStringLiteral("累计财富值 777"));
    }
    // The sign-out empties the registry (as the composition's sign-out step does); alice signs in.
    m_wealth->reset();
    QVERIFY(m_rig->signIn(QStringLiteral("alice")));
    const QString route = Rig::route(QStringLiteral("/live/wealth"));
    // While alice's reply is held, anything on the page could only come from bob's visit, so the
    // page must have no record and no header yet.
    m_rig->service().knobs().setDelay(route, 1'000);
    auto alices = openWealth();
    QVERIFY(pumpUntil([&] { return m_rig->service().repliesHeld() == 1; }));
    QVERIFY(!alices->wealth());
    QVERIFY(!alices->header());
    QVERIFY(alices->spinner()->isVisible());
    m_rig->clock().advance(1'000);
    QVERIFY(shown(alices.get()));
    // The desk's own record of alice.
    const double amount = alices->wealth()->amount;
    QCOMPARE(alices->header()->amountText(), QStringLiteral("累计财富值 ") + formatLiveAmount(amount));
    // The text check above takes its amount from the screen itself; this one makes sure the amount
    // is not bob's 777.
    QVERIFY(amount != 777);
}

void LiveWealthScreenTest::theRanksDemoAsBobSeesIt() {
    m_rig->desk().seedRanksDemo();
    // Set before the screen opens, since the page loads on opening. 120050 cents are 1200.50.
    m_rig->desk().setWealthCents(liverig::kBob, 120'050);
    auto screen = openWealth();
    // Taller than the 900 that openWealth() gives, so more of the ten level rows show in the
    // screenshot.
    screen->resize(420, 1600);
    QVERIFY(shown(screen.get()));
    drainEvents();
    LiveWealthHeader* header = screen->header();
    QCOMPARE(header->badgeText(), QStringLiteral("Lv.4 铂金"));
    QCOMPARE(header->amountText(), QStringLiteral("累计财富值 1200.50"));
    QCOMPARE(header->nextText(), QStringLiteral("距离 Lv.5 钻石 还差 1799.50"));
    // Level 4 starts at 1000 and level 5 at 3000: 200.50 of 2000 is done and 1799.50 is left.
    QCOMPARE(header->progress(), 200.5 / 2000);
    QStringList states;
    QStringList names;
    for (LiveWealthLevelTile* tile : screen->levelTiles()) {
        states << tile->stateText();
        names << tile->objectName();
    }
    // Levels 9 and 10 come swapped and stay so.
    QCOMPARE(names.mid(7), (QStringList{QStringLiteral("wealthLevel8"), QStringLiteral("wealthLevel10"),
                                        QStringLiteral("wealthLevel9")}));
    // Three levels are passed, the fourth is current, and the fifth, not reached yet, shows its
    // threshold.
    QCOMPARE(states.mid(0, 5),
             (QStringList{QStringLiteral("已达成"), QStringLiteral("已达成"), QStringLiteral("已达成"),
                          QStringLiteral("当前"), QStringLiteral("3000")}));
    // Level 8's seeded danmaku colour is a word, so the row lists the perk but has no sample.
    LiveWealthLevelTile* eighth = screen->levelTiles()[7];
    QVERIFY(eighth->perksText().contains(QStringLiteral("彩色弹幕")));
    QVERIFY(!eighth->sample());
    saveTestScreenshot(screen->grab(), QStringLiteral("wealth_demo_bob"));
}

PELORA_TEST_MAIN(LiveWealthScreenTest)
#include "live_wealth_screen_test.moc"
