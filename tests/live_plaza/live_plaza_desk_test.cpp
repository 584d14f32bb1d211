// The local service's plaza as the client's LiveApi meets it on the demo: categories with the entries a
// client must skip, rooms paged by 20 and filtered by category, follows and keyword, banners per category,
// and the knobs that hold the room pages or refuse categories and banners.

#include "live/live_api.h"
#include "live/live_rig.h"
#include "main/test_registry.h"
#include "support/event_pump.h"
#include "support/run_task.h"

#include <QTest>

using liverig::Rig;

namespace {

QList<qint64> deskRoomIds(const QList<LiveRoomCard>& cards) {
    // Order and duplicates are kept, which the checks on order and on repeated rooms depend on.
    QList<qint64> ids;
    for (const LiveRoomCard& card : cards) {
        ids << card.roomId;
    }
    return ids;
}

// Answers a pointer into the given list, or null when the room isn't there. The list must outlive
// the pointer, so don't pass a temporary and keep the result.
const LiveRoomCard* deskCard(const QList<LiveRoomCard>& cards, qint64 roomId) {
    for (const LiveRoomCard& card : cards) {
        if (card.roomId == roomId) {
            return &card;
        }
    }
    return nullptr;
}

// Every page of a query, as the plaza pages it.
QList<LiveRoomCard> deskAllPages(std::optional<qint64> category, bool followed, const QString& keyword,
                                 int* pages = nullptr) {
    QList<LiveRoomCard> all;
    qint64 page = 1;
    // The break skips ++page, so page ends as the number of pages fetched: 45 rooms come as 20, 20
    // and 5, and page is 3. The limit is tested after a fetch, so a service that keeps saying
    // hasMore is asked 11 times at most, and the test fails on its counts instead of hanging.
    for (;; ++page) {
        const LivePage<LiveRoomCard> got = runTask(LiveApi::rooms(category, followed, keyword, page));
        all += got.items;
        if (!got.hasMore || page > 10) {
            break;
        }
    }
    if (pages) {
        *pages = int(page);
    }
    return all;
}

} // namespace

// Each test gets its own rig, because the knobs, the sign-in and the clock it changes live in
// there and would otherwise leak into the next test.
class LivePlazaDeskTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test runs this before every test function and again for each data row, with cleanup()
    // after each.
    void init();
    void cleanup() { m_rig.reset(); }
    void categoriesKeepTheEntriesAClientSkips();
    void roomsArePagedByTwentyLivingFirst();
    void roomsFilter_data();
    void roomsFilter();
    void bannersPerCategory();
    void knobsHoldRoomsAndRefuse();
    void aSmallPlazaHasOnlyTheDemoHosts();

private:
    std::unique_ptr<Rig> m_rig;
};

void LivePlazaDeskTest::init() {
    m_rig = std::make_unique<Rig>();
    // The service has to be up before the demo is seeded and bob signs in; a failure here ends
    // init(), and Qt Test then doesn't run the test itself.
    QVERIFY(m_rig->start());
    m_rig->desk().seedPlazaDemo();
    QVERIFY(m_rig->signIn(QStringLiteral("bob")));
}

void LivePlazaDeskTest::categoriesKeepTheEntriesAClientSkips() {
    const QList<LiveCategory> categories = runTask(LiveApi::categories());
    QList<qint64> ids;
    QStringList names;
    for (const LiveCategory& category : categories) {
        ids << category.id;
        names << category.name;
    }
    // The ids come in the service's order, not sorted, and the zero, the negative one and the one
    // with a blank name are still there: LiveApi::categories() passes them on, so whoever shows
    // categories has to skip them.
    QCOMPARE(ids, (QList<qint64>{3, 0, 5, -2, 7}));
    QCOMPARE(names.at(0), QStringLiteral("聊天"));
    QCOMPARE(names.at(2), QStringLiteral("游戏"));
    QVERIFY(names.at(4).trimmed().isEmpty());
}

void LivePlazaDeskTest::roomsArePagedByTwentyLivingFirst() {
    const LivePage<LiveRoomCard> first = runTask(LiveApi::rooms(std::nullopt, false, QString(), 1));
    QCOMPARE(first.items.size(), 20);
    QVERIFY(first.hasMore);
    int pages = 0;
    const QList<LiveRoomCard> all = deskAllPages(std::nullopt, false, QString(), &pages);
    QCOMPARE(pages, 3);
    QCOMPARE(all.size(), 45);
    const QList<qint64> ids = deskRoomIds(all);
    // As many distinct ids as rooms means no room is repeated from one page to the next.
    QCOMPARE(QSet<qint64>(ids.begin(), ids.end()).size(), 45);

    // Three rooms are not living, and they come last.
    int notLiving = 0;
    for (qsizetype i = 0; i < all.size(); ++i) {
        if (!all[i].isLiving) {
            ++notLiving;
            // With 45 rooms, one that isn't living may stand only at index 42, 43 or 44; together
            // with the count of three below, this puts all the living rooms first.
            QVERIFY2(i >= all.size() - 3, qPrintable(QString::number(all[i].roomId)));
        }
    }
    QCOMPARE(notLiving, 3);

    const LiveRoomCard* alice = deskCard(all, liverig::kAliceRoom);
    // Being recommended doesn't lift a room above the living ones: alice's is among the last three
    // all the same. The null check comes first so that a missing room fails the test rather than
    // crashing it.
    QVERIFY(alice && !alice->isLiving && alice->isRecommend);
    QCOMPARE(alice->host.displayName(), QStringLiteral("Nick alice"));
    int recommended = 0;
    int withoutCover = 0;
    int withoutNickName = 0;
    int withoutTitle = 0;
    for (const LiveRoomCard& card : all) {
        // Counts the odd rooms of the demo, so that each optional field is seen missing in exactly
        // one room and present in the others.
        recommended += card.isRecommend ? 1 : 0;
        withoutCover += card.coverUrl ? 0 : 1;
        withoutNickName += card.host.nickName ? 0 : 1;
        withoutTitle += card.title.isEmpty() ? 1 : 0;
    }
    QCOMPARE(recommended, 1);
    QCOMPARE(withoutCover, 1);
    QCOMPARE(withoutNickName, 1);
    QCOMPARE(withoutTitle, 1);
}

// A category of 0 means no category filter, and an includes of 0 means there is no particular room
// to look for.
void LivePlazaDeskTest::roomsFilter_data() {
    QTest::addColumn<QString>("account");
    QTest::addColumn<qint64>("category");
    QTest::addColumn<bool>("followed");
    QTest::addColumn<QString>("keyword");
    QTest::addColumn<int>("count");
    QTest::addColumn<qint64>("includes");

    // 30 here and 29 in the next row add up to more than the 45 rooms of the whole plaza, so some
    // rooms answer to both categories.
    QTest::newRow("chat category") << "bob" << qint64(3) << false << QString() << 30 << qint64(1024);
    QTest::newRow("games category") << "bob" << qint64(5) << false << QString() << 29 << qint64(2048);
    QTest::newRow("bob follows two hosts") << "bob" << qint64(0) << true << QString() << 2 << qint64(3001);
    QTest::newRow("carol follows nobody") << "carol" << qint64(0) << true << QString() << 0 << qint64(0);
    QTest::newRow("title") << "bob" << qint64(0) << false << QStringLiteral("夜聊") << 1 << qint64(1024);
    QTest::newRow("host nickname") << "bob" << qint64(0) << false << QStringLiteral("erin") << 1
                                   << qint64(2048);
    QTest::newRow("room number") << "bob" << qint64(0) << false << QStringLiteral("3005") << 1
                                 << qint64(3005);
    // Rooms 3001 and 3005 exist, yet "300" finds neither: a room number matches only as a whole.
    QTest::newRow("a part of a number finds nothing")
        << "bob" << qint64(0) << false << QStringLiteral("300") << 0 << qint64(0);
    QTest::newRow("no match") << "bob" << qint64(0) << false << QStringLiteral("abc") << 0 << qint64(0);
}

void LivePlazaDeskTest::roomsFilter() {
    QFETCH(QString, account);
    QFETCH(qint64, category);
    QFETCH(bool, followed);
    QFETCH(QString, keyword);
    QFETCH(int, count);
    QFETCH(qint64, includes);
    // Replaces the sign-in from init(), since the followed filter depends on who asks: bob gets
    // two rooms and carol none.
    QVERIFY(m_rig->signIn(account));
    const QList<LiveRoomCard> all =
        deskAllPages(category > 0 ? std::optional<qint64>(category) : std::nullopt, followed, keyword);
    QCOMPARE(all.size(), count);
    if (includes > 0) {
        QVERIFY(deskCard(all, includes));
    }
}

void LivePlazaDeskTest::bannersPerCategory() {
    const QList<LiveBanner> all = runTask(LiveApi::banners(0));
    // The banner without a picture is dropped by the client.
    QCOMPARE(all.size(), 2);
    QCOMPARE(all[0].insertRow, qint64(1));
    QCOMPARE(all[0].images.size(), 3);
    QCOMPARE(all[0].images[0].openType, QStringLiteral("external"));
    QCOMPARE(all[0].images[0].linkUrl, std::optional<QString>(QStringLiteral("/live/leaderboard")));
    // Links arrive just as the service sent them, whatever their scheme; banners() does no
    // filtering by link, so that is left to the code that opens them.
    QCOMPARE(all[0].images[2].linkUrl, std::optional<QString>(QStringLiteral("javascript:alert(1)")));
    QCOMPARE(all[1].insertRow, qint64(3));
    QCOMPARE(all[1].images.size(), 1);
    QCOMPARE(all[1].images[0].linkUrl, std::optional<QString>(QStringLiteral("file:///etc/passwd")));

    const QList<LiveBanner> chat = runTask(LiveApi::banners(3));
    QCOMPARE(chat.size(), 1);
    QCOMPARE(chat[0].images.size(), 2);
    QCOMPARE(chat[0].images[0].linkUrl, std::optional<QString>(QStringLiteral("/login")));
    // Accepts a missing link and a blank one alike.
    QVERIFY(chat[0].images[1].linkUrl.value_or(QString()).trimmed().isEmpty());
    // A category without banners answers an empty list, not a failure.
    QVERIFY(runTask(LiveApi::banners(5)).isEmpty());
}

void LivePlazaDeskTest::knobsHoldRoomsAndRefuse() {
    m_rig->desk().holdPlazaRooms(5'000);
    // A probe rather than runTask(), because the reply can't come until the clock is advanced
    // further down, and waiting here would never get there.
    TaskProbe<LivePage<LiveRoomCard>> held(LiveApi::rooms(std::nullopt, false, QString(), 1));
    // The request must have reached the service and be held before the clock moves; otherwise the
    // 5000 ms could pass before the hold has begun.
    QVERIFY(pumpUntil([&] { return m_rig->service().repliesHeld() == 1; }));
    QVERIFY(!held.isDone());
    m_rig->clock().advance(5'000);
    QVERIFY(held.waitDone());
    QCOMPARE(held.value().items.size(), 20);
    m_rig->desk().holdPlazaRooms(0);

    m_rig->desk().refusePlaza(true, false);
    QCOMPARE(liverig::failureOf(LiveApi::categories()), QStringLiteral("分类暂时不可用"));
    QCOMPARE(runTask(LiveApi::banners(0)).size(), 2);
    // Each call sets both knobs anew, so this also lifts the refusal of categories, as the last
    // check confirms.
    m_rig->desk().refusePlaza(false, true);
    QCOMPARE(liverig::failureOf(LiveApi::banners(0)), QStringLiteral("广告暂时不可用"));
    QCOMPARE(runTask(LiveApi::categories()).size(), 5);
}

void LivePlazaDeskTest::aSmallPlazaHasOnlyTheDemoHosts() {
    // Swaps the rig from init() for a fresh one, as that one already holds the full demo.
    m_rig = std::make_unique<Rig>();
    QVERIFY(m_rig->start());
    // With 0 extra rooms only the two hosts' rooms remain, which fit on one page, so hasMore must
    // be false.
    m_rig->desk().seedPlazaDemo(0);
    QVERIFY(m_rig->signIn(QStringLiteral("bob")));
    const LivePage<LiveRoomCard> page = runTask(LiveApi::rooms(std::nullopt, false, QString(), 1));
    QCOMPARE(deskRoomIds(page.items), (QList<qint64>{liverig::kAliceRoom, liverig::kErinRoom}));
    QVERIFY(!page.hasMore);
}

PELORA_TEST_MAIN(LivePlazaDeskTest)
#include "live_plaza_desk_test.moc"
