// One person, one name: every live screen that shows a person the service names shows the same nickname,
// read from the local service's demo answers through the readers and the screens' own naming.

#include "live/live_rig.h"
#include "live/live_room_models.h"
#include "live/live_wealth_registry.h"
#include "local_service/room_messaging_server.h"
#include "main/test_registry.h"
#include "screens/live/live_leaderboard_screen.h"
#include "screens/live/live_rank_sheet.h"
#include "screens/live/live_user_card_sheet.h"
#include "screens/live/live_viewer_list_sheet.h"
#include "support/run_task.h"

#include <QTest>

#include <memory>

namespace {

// Each data row pairs a screen with a person id and the expected nickname, and onePersonOneName
// compares that nickname with what shownOn returns. shownOn fetches the data behind the screen
// through LiveApi, or through a messaging client for the viewer list, then applies the naming
// helper of the widget or model. A person who isn't found usually comes back as a marker text, so
// the comparison fails with a readable value. init builds a seeded rig signed in as bob for each
// row, and the PK battle row later switches that sign-in to alice.
enum class NamedOn {
    viewerList,
    userCard,
    rankSheet,
    roomTopBar,
    shareSheet,
    plaza,
    pkCandidates,
    pkBattle,
    leaderboard
};

constexpr qint64 kNmPlazaHost = 20001; // 小满 of the plaza's demo, a host without an account
// Messaging addresses alice's room by this text, while the LiveApi calls take a numeric room id.
const QString kNmRoomNo = QStringLiteral("live_1024");

} // namespace

// Lets the enum be stored in a test data column and fetched back; the macro has to stand at global
// scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(NamedOn)

class LiveNamesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void onePersonOneName_data();
    void onePersonOneName();

private:
    QString shownOn(NamedOn screen, qint64 person);
    QString viewerListName(qint64 person);
    qint64 plazaRoomOf(qint64 host);
    LiveRoomCard plazaCardOf(qint64 host);

    // Rebuilt for each data row, so the PK started and the account signed in by one row cannot
    // reach the next.
    std::unique_ptr<liverig::Rig> m_rig;
};

// Qt Test runs this before every data row, and a failed check here keeps that row's test body from
// running.
void LiveNamesTest::init() {
    m_rig = std::make_unique<liverig::Rig>();
    QVERIFY(m_rig->start());
    m_rig->desk().seedPlazaDemo();
    m_rig->desk().seedRanksDemo();
    // As the demo seats carol in alice's room, and its people demo seats erin.
    m_rig->service().roomMessaging().seatQuietMembers(kNmRoomNo, 1, liverig::kCarol);
    m_rig->desk().seedPeopleDemo();
    QVERIFY(m_rig->signIn(QStringLiteral("bob")));
}

void LiveNamesTest::cleanup() {
    m_rig.reset();
}

// The column names and types must match the QFETCH lines of onePersonOneName, because Qt Test
// looks them up by name at run time.
void LiveNamesTest::onePersonOneName_data() {
    QTest::addColumn<NamedOn>("screen");
    QTest::addColumn<qint64>("person");
    QTest::addColumn<QString>("name");

    const QString carol = QStringLiteral("Nick carol");
    QTest::newRow("viewer list, seated by the demo") << NamedOn::viewerList << liverig::kCarol << carol;
    QTest::newRow("viewer list, people demo")
        << NamedOn::viewerList << liverig::kErin << QStringLiteral("Nick erin");
    QTest::newRow("user card") << NamedOn::userCard << liverig::kCarol << carol;
    QTest::newRow("rank sheet") << NamedOn::rankSheet << liverig::kCarol << carol;

    const QString host = QStringLiteral("小满");
    QTest::newRow("plaza") << NamedOn::plaza << kNmPlazaHost << host;
    QTest::newRow("room top bar") << NamedOn::roomTopBar << kNmPlazaHost << host;
    QTest::newRow("share sheet") << NamedOn::shareSheet << kNmPlazaHost << host;
    QTest::newRow("PK candidates") << NamedOn::pkCandidates << kNmPlazaHost << host;
    QTest::newRow("PK battle") << NamedOn::pkBattle << kNmPlazaHost << host;
    QTest::newRow("leaderboard") << NamedOn::leaderboard << kNmPlazaHost << host;
}

void LiveNamesTest::onePersonOneName() {
    QFETCH(NamedOn, screen);
    QFETCH(qint64, person);
    QFETCH(QString, name);
    QCOMPARE(shownOn(screen, person), name);
}

// Returns marker texts instead of using QVERIFY, whose bare return does not fit a function
// returning QString.
QString LiveNamesTest::shownOn(NamedOn screen, qint64 person) {
    const QString none = QStringLiteral("<not listed>");
    switch (screen) {
    case NamedOn::viewerList:
        return viewerListName(person);
    case NamedOn::userCard:
        return LiveUserCardSheet::nameOf(runTask(LiveApi::userCard(liverig::kAliceRoom, person)));
    case NamedOn::rankSheet:
        for (const LiveRankItem& item :
             runTask(LiveApi::rank(liverig::kErinRoom, LiveRankScope::session)).items) {
            if (item.playerId == person) {
                return LiveRankRow::nameOf(item);
            }
        }
        return none;
    case NamedOn::roomTopBar:
        return runTask(LiveApi::enter(plazaRoomOf(person))).host.displayName();
    case NamedOn::shareSheet:
        return runTask(LiveApi::shareInfo(plazaRoomOf(person))).displayHost();
    case NamedOn::plaza:
        return plazaCardOf(person).host.displayName();
    case NamedOn::pkCandidates:
        for (const LivePkCandidate& candidate : runTask(LiveApi::pkCandidates(std::nullopt))) {
            if (candidate.hostId == person) {
                return candidate.displayName();
            }
        }
        return none;
    case NamedOn::pkBattle: {
        // Looked up while bob is still signed in, before the switch to alice.
        const qint64 room = plazaRoomOf(person);
        if (!m_rig->signIn(QStringLiteral("alice"))) {
            return QStringLiteral("<alice not signed in>");
        }
        // Alice goes live before the desk starts the PK; the battle is then read from her room,
        // which makes the plaza host the invitee.
        runTask(LiveApi::start(QStringLiteral("{}"), QString()));
        m_rig->desk().startPk(liverig::kAliceRoom, room);
        const std::optional<LivePk> pk = runTask(LiveApi::pkCurrent(liverig::kAliceRoom));
        // No battle, or one with another invitee, gives the marker rather than a wrong person's
        // name.
        return pk && pk->invitee.hostId == person ? pk->invitee.displayName() : none;
    }
    case NamedOn::leaderboard:
        for (const LiveLeaderboardItem& item :
             runTask(LiveApi::leaderboard(LiveLeaderboardType::host, LiveLeaderboardPeriod::day)).items) {
            if (item.item.playerId == person) {
                // Declared before the temporary tile that is given it, so it outlives the tile.
                LiveWealthRegistry levels;
                return LiveBoardRankTile(levels, item, true, {}).nameText();
            }
        }
        return none;
    }
    return none;
}

// The name bob's viewer list gives the member, as the room's messaging lists him to bob's own client.
QString LiveNamesTest::viewerListName(qint64 person) {
    // A messaging client separate from the rig's sign-in; it logs in and enters the room before
    // asking for members.
    liverig::RoomMessagingGuest bob = liverig::roomMessagingGuest(m_rig->service(), liverig::kBob);
    runTask(bob.client->login(QString::number(liverig::kBob), QStringLiteral("Nick bob"), bob.token));
    runTask(bob.client->enterRoom(kNmRoomNo, QStringLiteral("room")));
    for (const RoomMember& member : runTask(bob.client->queryRoomMemberList(kNmRoomNo, 100))) {
        // Member ids are text, so the number is converted: 10003 matches "10003".
        if (member.userId == QString::number(person)) {
            return LiveViewerListSheet::nameOf(member);
        }
    }
    return QStringLiteral("<not listed>");
}

qint64 LiveNamesTest::plazaRoomOf(qint64 host) {
    return plazaCardOf(host).roomId;
}

// Reads pages from 1 and stops at the host's card, at a page without more, or after page 5. A host
// not found yields a default card, whose roomId plazaRoomOf passes on unchecked.
LiveRoomCard LiveNamesTest::plazaCardOf(qint64 host) {
    for (int page = 1; page <= 5; ++page) {
        const LivePage<LiveRoomCard> cards = runTask(LiveApi::rooms(std::nullopt, false, QString(), page));
        for (const LiveRoomCard& card : cards.items) {
            if (card.host.id == host) {
                return card;
            }
        }
        if (!cards.hasMore) {
            break;
        }
    }
    return {};
}

PELORA_TEST_MAIN(LiveNamesTest)
#include "live_names_test.moc"
