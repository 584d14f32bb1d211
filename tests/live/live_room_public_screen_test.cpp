// A live room's public screen against a small fake room, the local service's live desk and the loopback
// room messaging, on the manual clock: the bounded line list, joins and wealth entries, likes and their
// pacing, the server events, gifts, chat and red packets.

#include "live/live_api.h"
#include "live/live_entry_effects.h"
#include "live/live_format.h"
#include "live/live_gift_effects.h"
#include "live/live_im_service.h"
#include "live/live_rig.h"
#include "live/live_room_public_screen.h"
#include "live/live_wealth_registry.h"
#include "main/test_registry.h"
#include "support/loopback_room_messaging.h"
#include "support/log_capture.h"
#include "support/run_task.h"

#include <QTest>

#include <nlohmann/json.hpp>

using liverig::Json;

namespace {

const QString kPsImRoom = QStringLiteral("live_1024");
const QString kPsBob = QStringLiteral("10002");

// The room the public screen belongs to, as plain fields; records what the screen asks of it.
class PsFakeRoom : public LiveRoomPublicScreen::Room {
public:
    bool host = false;
    LiveRoomPhase roomPhase = LiveRoomPhase::living;
    qint64 restId = liverig::kAliceRoom;
    QString imId = kPsImRoom;
    bool joined = true;
    bool isStopping = false;
    bool isDisposed = false;
    bool hasDetail = true;
    bool following = false;
    LiveRoomPublicScreen::Me myself{kPsBob, QStringLiteral("bob"), std::nullopt, 0};

    QStringList ends;
    QStringList updates; // "title|notice"
    QList<LiveRole> roles;
    QStringList coHostOrPk;
    int toggles = 0;
    int changes = 0;
    LiveGiftEffects gifts;
    LiveEntryEffects entries;
    // The test's own live services, set when the screen is made.
    LiveImService* messaging = nullptr;
    LiveWealthRegistry* levels = nullptr;

    bool isHost() const override { return host; }
    LiveRoomPhase phase() const override { return roomPhase; }
    qint64 restRoomId() const override { return restId; }
    QString imRoomId() const override { return imId; }
    bool imJoined() const override { return joined; }
    bool stopping() const override { return isStopping; }
    bool disposed() const override { return isDisposed; }
    LiveRoomPublicScreen::Me me() const override { return myself; }
    void setMyWealthLevel(qint64 level) override { myself.wealthLevel = level; }
    void end(const QString& message) override { ends.append(message); }
    void applyRoomUpdate(const QString& title, const QString& notice) override {
        updates.append(title + u'|' + notice);
    }
    bool setMyRole(LiveRole role) override {
        if (!hasDetail) {
            return false;
        }
        roles.append(role);
        return true;
    }
    bool isFollowing() const override { return following; }
    QCoro::Task<> toggleFollow() override {
        ++toggles;
        following = !following;
        co_return;
    }
    void onCoHostOrPkEvent(const LiveImEvent& event) override { coHostOrPk.append(event.type()); }
    void changed() override { ++changes; }
    LiveGiftEffects& giftEffects() override { return gifts; }
    LiveEntryEffects& entryEffects() override { return entries; }
    LiveImService& im() override { return *messaging; }
    LiveWealthRegistry& wealthLevels() override { return *levels; }
};

LiveImEvent psEvent(const QString& type, Json data = Json::object()) {
    return LiveImEvent(type, std::move(data));
}

std::string psUtf8(const QString& text) {
    return text.toStdString();
}

LiveChatMessage psLine(const QString& id, const QString& text = QStringLiteral("hi")) {
    LiveChatMessage line;
    line.id = id;
    line.text = text;
    line.senderId = QStringLiteral("10009");
    line.senderName = QStringLiteral("dave");
    return line;
}

QStringList psTexts(const LiveRoomPublicScreen& screen) {
    QStringList texts;
    for (const LiveChatMessage& line : screen.chat()) {
        texts.append(line.text);
    }
    return texts;
}

QStringList psIds(const LiveRoomPublicScreen& screen) {
    QStringList ids;
    for (const LiveChatMessage& line : screen.chat()) {
        ids.append(line.id);
    }
    return ids;
}

LiveImMembersJoined psJoined(const QStringList& ids, const QString& room = kPsImRoom) {
    LiveImMembersJoined joined;
    joined.roomId = room;
    for (const QString& id : ids) {
        joined.members.push_back(RoomMember{id, id == u"u2" ? QString() : QStringLiteral("name-") + id});
    }
    return joined;
}

// A packet as the service sends it, read now.
LiveRedPacket psPacket(qint64 id, qint64 senderId, qint64 openRemainMs, bool followOnly = false,
                       bool claimed = false, double units = 10) {
    Json json{{"packetId", id},
              {"senderId", senderId},
              {"senderName", "carol"},
              {"totalAmount", units},
              {"totalCount", 5},
              {"remainCount", 5},
              {"followOnly", followOnly},
              {"status", 1},
              {"openRemainMs", openRemainMs},
              {"expireRemainMs", openRemainMs + 600'000},
              {"claimedByMe", claimed}};
    if (claimed) {
        json["myAmount"] = 1.5;
    }
    return LiveRedPacket::fromJson(json);
}

QList<qint64> psPacketIds(const QList<LiveRedPacket>& packets) {
    QList<qint64> ids;
    for (const LiveRedPacket& p : packets) {
        ids.append(p.packetId);
    }
    return ids;
}

template <typename T> QString psFailure(QCoro::Task<T> task) {
    return liverig::failureOf(std::move(task));
}

} // namespace

class LiveRoomPublicScreenTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void theLineListIsBoundedAndKeepsHeldIds();
    void linesMadeInOneInstantAreAllKept();
    void itemsOfAnotherRoomOrAfterDisposalAreIgnored();
    void aBurstOfItemsIsToldOncePerFrame();
    void joinsMakeAtMostThreeLinesAndSkipRecentWealthEntries_data();
    void joinsMakeAtMostThreeLinesAndSkipRecentWealthEntries();
    void wealthEntriesUpdateARecentLineOrAddOne();
    void wealthEntriesQueueTheirLevelsEffects();
    void likesOfOthersFloatPacedAndBounded();
    void ownLikesFloatAtOnceAndCountOnlyWhileLiving_data();
    void ownLikesFloatAtOnceAndCountOnlyWhileLiving();
    void flushSendsTheTakenLikesOnceEvenWhenItFails();
    void muteForAnotherOnlyUpdatesTheSetForMeBlocksChat();
    void chatNeedsTheRoomsMessagingAndPassesTheServiceCheck();
    void liveEndDecidesTheText_data();
    void liveEndDecidesTheText();
    void kickRoomUpdateAdminsAndRoutedEvents();
    void roomAdminEventsChangeMyRoleOnlyForAViewerWithADetail_data();
    void roomAdminEventsChangeMyRoleOnlyForAViewerWithADetail();
    void giftLinesAndLevelUps_data();
    void giftLinesAndLevelUps();
    void sendGiftIsRefusedUnlessTheHostIsLive_data();
    void sendGiftIsRefusedUnlessTheHostIsLive();
    void anOwnGiftShowsOnceAndUpdatesBalanceAndLevel();
    void redPacketAnnouncements_data();
    void redPacketAnnouncements();
    void redPacketUpdatesKeepTheClaimAndEndsKeepThePacket();
    void shownRedPacketsRankGrabbableFirstAndClaimedLast();
    void sendingGrabbingAndLoadingRedPacketsOverTheService();
    void followingForARedPacketOnlyWhenNotFollowing();

private:
    bool startLive();
    // The screen over a fresh fake room; the room outlives it.
    LiveRoomPublicScreen& make(PsFakeRoom& room);

    std::unique_ptr<liverig::Rig> m_rig;
    std::unique_ptr<LoopbackRoomNetwork> m_network;
    std::unique_ptr<LiveImService> m_im;
    std::unique_ptr<LiveWealthRegistry> m_wealth;
    std::vector<std::unique_ptr<LiveRoomPublicScreen>> m_screens;
};

void LiveRoomPublicScreenTest::init() {
    m_rig = std::make_unique<liverig::Rig>();
    QVERIFY(m_rig->start());
    QVERIFY(m_rig->signInWithMedia(QStringLiteral("bob")));
    m_wealth = std::make_unique<LiveWealthRegistry>();
    m_network = std::make_unique<LoopbackRoomNetwork>();
    m_im = std::make_unique<LiveImService>();
    m_im->setClientFactory(
        [this](qint64) { return std::make_unique<LoopbackRoomMessaging>(m_network.get()); });
}

void LiveRoomPublicScreenTest::cleanup() {
    m_screens.clear();
    m_im.reset();
    m_wealth.reset();
    m_network.reset();
    m_rig.reset();
}

bool LiveRoomPublicScreenTest::startLive() {
    if (!m_rig->signIn(QStringLiteral("alice"))) {
        return false;
    }
    runTask(LiveApi::start(QStringLiteral("{}"), QString()));
    return true;
}

LiveRoomPublicScreen& LiveRoomPublicScreenTest::make(PsFakeRoom& room) {
    room.messaging = m_im.get();
    room.levels = m_wealth.get();
    m_screens.push_back(std::make_unique<LiveRoomPublicScreen>(room));
    return *m_screens.back();
}

void LiveRoomPublicScreenTest::theLineListIsBoundedAndKeepsHeldIds() {
    PsFakeRoom room;
    LiveRoomPublicScreen& screen = make(room);
    for (int i = 1; i <= 201; ++i) {
        screen.pushChat(psLine(QStringLiteral("c%1").arg(i)));
    }
    QCOMPARE(screen.chat().size(), 200);
    QCOMPARE(screen.chat().first().id, QStringLiteral("c2"));
    QCOMPARE(screen.chat().last().id, QStringLiteral("c201"));
    QCOMPARE(room.changes, 201);

    // A held id is ignored, even with another text, and notifies nobody.
    screen.pushChat(psLine(QStringLiteral("c150"), QStringLiteral("changed")));
    QCOMPARE(screen.chat().size(), 200);
    QVERIFY(!psTexts(screen).contains(QStringLiteral("changed")));
    QCOMPARE(room.changes, 201);

    // The id of a dropped line may come again.
    screen.pushChat(psLine(QStringLiteral("c1"), QStringLiteral("again")));
    QCOMPARE(screen.chat().last().text, QStringLiteral("again"));
    QCOMPARE(screen.chat().first().id, QStringLiteral("c3"));
}

void LiveRoomPublicScreenTest::linesMadeInOneInstantAreAllKept() {
    PsFakeRoom room;
    LiveRoomPublicScreen& screen = make(room);
    const QString micros = QString::number(m_rig->clock().nowMs() * 1000);
    screen.addSystem(QStringLiteral("one"));
    screen.addSystem(QStringLiteral("two"));
    screen.onIm(psJoined({QStringLiteral("u1"), QStringLiteral("u1"), QStringLiteral("u3")}));

    QCOMPARE(psTexts(screen),
             (QStringList{QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("来了"),
                          QStringLiteral("来了"), QStringLiteral("来了")}));
    const QStringList ids = psIds(screen);
    QVERIFY2(ids[0].startsWith(QStringLiteral("sys_") + micros), qPrintable(ids[0]));
    QVERIFY2(ids[1].startsWith(QStringLiteral("sys_") + micros), qPrintable(ids[1]));
    QVERIFY2(ids[2].startsWith(QStringLiteral("enter_u1_") + micros), qPrintable(ids[2]));
    QVERIFY2(ids[3].startsWith(QStringLiteral("enter_u1_") + micros), qPrintable(ids[3]));
    QVERIFY2(ids[4].startsWith(QStringLiteral("enter_u3_") + micros), qPrintable(ids[4]));
    QCOMPARE(QSet<QString>(ids.begin(), ids.end()).size(), 5);
    const LiveChatMessage system = screen.chat().first();
    QCOMPARE(system.kind, LiveChatKind::system);
    QVERIFY(system.senderId.isEmpty() && system.senderName.isEmpty() && !system.avatar);
}

void LiveRoomPublicScreenTest::itemsOfAnotherRoomOrAfterDisposalAreIgnored() {
    PsFakeRoom room;
    LiveRoomPublicScreen& screen = make(room);
    screen.onIm(LiveImChat{QStringLiteral("live_2048"), psLine(QStringLiteral("x"))});
    screen.onIm(LiveImServerEvent{QStringLiteral("live_2048"),
                                  psEvent(QStringLiteral("live_kick"), Json{{"targetId", "10002"}})});
    screen.onIm(psJoined({QStringLiteral("u1")}, QStringLiteral("live_2048")));
    QVERIFY(screen.chat().isEmpty());
    QVERIFY(room.ends.isEmpty());

    screen.onIm(LiveImChat{kPsImRoom, psLine(QStringLiteral("mine"))});
    screen.onIm(LiveImServerEvent{kPsImRoom, psEvent(QStringLiteral("live_mute"), Json{{"targetId", "7"}})});
    QCOMPARE(psIds(screen), QStringList{QStringLiteral("mine")});
    QVERIFY(screen.isUserMuted(QStringLiteral("7")));

    room.isDisposed = true;
    screen.onIm(LiveImChat{kPsImRoom, psLine(QStringLiteral("late"))});
    QCOMPARE(psIds(screen), QStringList{QStringLiteral("mine")});
}

void LiveRoomPublicScreenTest::aBurstOfItemsIsToldOncePerFrame() {
    PsFakeRoom room;
    LiveRoomPublicScreen& screen = make(room);
    // One frame's worth of a flood: lines, gifts, likes and entries.
    for (int i = 1; i <= 1000; ++i) {
        screen.onIm(LiveImChat{kPsImRoom, psLine(QStringLiteral("c%1").arg(i))});
        screen.onIm(LiveImServerEvent{
            kPsImRoom, psEvent(QStringLiteral("live_gift"),
                               Json{{"giftLogId", psUtf8(QStringLiteral("g%1").arg(i))},
                                    {"senderId", "10007"},
                                    {"senderName", "dave"},
                                    {"giftId", 2},
                                    {"giftName", "玫瑰"},
                                    {"count", 1}})});
        screen.onIm(LiveImServerEvent{
            kPsImRoom, psEvent(QStringLiteral("live_like"),
                               Json{{"totalLikes", 100 + i}, {"senderId", "7"}, {"count", 1}})});
    }
    screen.onIm(psJoined({QStringLiteral("u1"), QStringLiteral("u3")}));
    QCOMPARE(room.changes, 0);
    QCOMPARE(screen.chat().size(), LiveRoomPublicScreen::maxLines);
    QCOMPARE(psTexts(screen).last(), QStringLiteral("来了"));
    QCOMPARE(screen.likeCount(), qint64(1100));
    QVERIFY(room.gifts.waitingCount() <= LiveGiftEffects::maxWaiting);

    m_rig->clock().advance(LiveRoomPublicScreen::frameMs - 1);
    QCOMPARE(room.changes, 0);
    m_rig->clock().advance(1);
    QCOMPARE(room.changes, 1);
    m_rig->clock().advance(10 * LiveRoomPublicScreen::frameMs);
    QCOMPARE(room.changes, 1);

    // The next frame's items make one notice more; what the user does is told at once.
    screen.onIm(LiveImChat{kPsImRoom, psLine(QStringLiteral("late"))});
    screen.onIm(LiveImChat{kPsImRoom, psLine(QStringLiteral("later"))});
    m_rig->clock().advance(LiveRoomPublicScreen::frameMs);
    QCOMPARE(room.changes, 2);
    screen.pushChat(psLine(QStringLiteral("mine")));
    QCOMPARE(room.changes, 3);

    // Nothing is told after disposal.
    screen.onIm(LiveImChat{kPsImRoom, psLine(QStringLiteral("gone"))});
    screen.dispose();
    m_rig->clock().advance(LiveRoomPublicScreen::frameMs);
    QCOMPARE(room.changes, 3);
}

void LiveRoomPublicScreenTest::joinsMakeAtMostThreeLinesAndSkipRecentWealthEntries_data() {
    QTest::addColumn<QStringList>("joining");
    QTest::addColumn<qint64>("sinceWealthEntryMs"); // of u1; -1: none
    QTest::addColumn<QStringList>("names");

    const QStringList five{QStringLiteral("u1"), QStringLiteral("u2"), QStringLiteral("u3"),
                           QStringLiteral("u4"), QStringLiteral("u5")};
    QTest::newRow("five new users") << five << qint64(-1)
                                    << QStringList{"name-u1", QStringLiteral("用户u2"), "name-u3"};
    QTest::newRow("recent entry is skipped, the next takes its place")
        << five << qint64(14'999) << QStringList{QStringLiteral("用户u2"), "name-u3", "name-u4"};
    QTest::newRow("an entry 15 s old is still recent")
        << five << qint64(15'000) << QStringList{QStringLiteral("用户u2"), "name-u3", "name-u4"};
    QTest::newRow("an older entry is forgotten")
        << five << qint64(15'001) << QStringList{"name-u1", QStringLiteral("用户u2"), "name-u3"};
    QTest::newRow("only the recent user")
        << QStringList{QStringLiteral("u1")} << qint64(1000) << QStringList{};
}

void LiveRoomPublicScreenTest::joinsMakeAtMostThreeLinesAndSkipRecentWealthEntries() {
    QFETCH(QStringList, joining);
    QFETCH(qint64, sinceWealthEntryMs);
    QFETCH(QStringList, names);
    PsFakeRoom room;
    LiveRoomPublicScreen& screen = make(room);
    if (sinceWealthEntryMs >= 0) {
        screen.playEntry(QStringLiteral("u1"), QStringLiteral("name-u1"), std::nullopt, 1);
        m_rig->clock().advance(sinceWealthEntryMs);
    }
    const qsizetype before = screen.chat().size();
    screen.onIm(psJoined(joining));

    QStringList made;
    const QList<LiveChatMessage> chat = screen.chat();
    for (qsizetype i = before; i < chat.size(); ++i) {
        const LiveChatMessage& line = chat[i];
        QCOMPARE(line.kind, LiveChatKind::enter);
        QCOMPARE(line.text, QStringLiteral("来了"));
        QCOMPARE(line.wealthLevel, qint64(0));
        QVERIFY(!line.avatar);
        made.append(line.senderName);
    }
    QCOMPARE(made, names);

    // Joins do not count as recent entries: the same users join again with lines.
    if (sinceWealthEntryMs < 0) {
        screen.onIm(psJoined({QStringLiteral("u1")}));
        QCOMPARE(screen.chat().size(), before + names.size() + 1);
    }
}

void LiveRoomPublicScreenTest::wealthEntriesUpdateARecentLineOrAddOne() {
    PsFakeRoom room;
    LiveRoomPublicScreen& screen = make(room);
    const auto enter = [&](const QString& user, qint64 level, const QString& name = QString(),
                           const QString& avatar = QString()) {
        screen.onServerEvent(psEvent(QStringLiteral("live_enter"), Json{{"userId", psUtf8(user)},
                                                                        {"nickName", psUtf8(name)},
                                                                        {"avatar", psUtf8(avatar)},
                                                                        {"level", level}}));
    };
    // Level 0: the join line stands for it; my own and an anonymous event make nothing either.
    enter(QStringLiteral("u1"), 0, QStringLiteral("dave"));
    enter(kPsBob, 5, QStringLiteral("bob"));
    enter(QString(), 5, QStringLiteral("nobody"));
    QVERIFY(screen.chat().isEmpty());

    screen.onIm(psJoined({QStringLiteral("u1")}));
    for (int i = 0; i < 19; ++i) {
        screen.addSystem(QStringLiteral("filler"));
    }
    // The join line is the 20th from the end: it gets the level.
    enter(QStringLiteral("u1"), 3, QStringLiteral("dave"));
    QCOMPARE(screen.chat().size(), 20);
    QCOMPARE(screen.chat().first().wealthLevel, qint64(3));
    QCOMPARE(screen.chat().first().senderName, QStringLiteral("name-u1"));

    // One more line pushes it out of the last 20: a new line.
    screen.addSystem(QStringLiteral("filler"));
    enter(QStringLiteral("u1"), 4, QString(), QStringLiteral("image/a.png"));
    QCOMPARE(screen.chat().size(), 22);
    const LiveChatMessage added = screen.chat().last();
    QCOMPARE(added.kind, LiveChatKind::enter);
    QCOMPARE(added.senderId, QStringLiteral("u1"));
    QCOMPARE(added.senderName, QStringLiteral("用户u1"));
    QCOMPARE(added.wealthLevel, qint64(4));
    QCOMPARE(added.avatar, liveMediaUrl(QStringLiteral("image/a.png")));
    QCOMPARE(screen.chat().first().wealthLevel, qint64(3));
}

void LiveRoomPublicScreenTest::wealthEntriesQueueTheirLevelsEffects() {
    QVERIFY(runTask(m_wealth->refresh()));
    QVERIFY(liveMediaUrl(QStringLiteral("live/entry_lv6.svga")));
    PsFakeRoom room;
    LiveRoomPublicScreen& screen = make(room);

    // Level 2 has no entry effect; level 3 a banner; level 6 a banner and an animation.
    screen.playEntry(QStringLiteral("u2"), QStringLiteral("two"), std::nullopt, 2);
    QVERIFY(!room.entries.currentBanner());
    screen.playEntry(QStringLiteral("u3"), QStringLiteral("three"), QStringLiteral("a3.png"), 3);
    QVERIFY(room.entries.currentBanner());
    QCOMPARE(room.entries.currentBanner()->name, QStringLiteral("three"));
    QCOMPARE(room.entries.currentBanner()->avatar, std::optional<QString>(QStringLiteral("a3.png")));
    QVERIFY(!room.gifts.currentLuxury());

    screen.playEntry(QStringLiteral("u6"), QStringLiteral("six"), std::nullopt, 6);
    QCOMPARE(room.entries.waitingCount(), 1);
    QVERIFY(room.gifts.currentLuxury());
    const LiveGiftEvent& effect = room.gifts.currentLuxury()->event;
    QCOMPARE(effect.senderId, QStringLiteral("u6"));
    QCOMPARE(effect.gift.name, QStringLiteral("星耀"));
    QCOMPARE(effect.gift.animationType, QStringLiteral("svga"));
    QCOMPARE(effect.gift.animationUrl, liveMediaUrl(QStringLiteral("live/entry_lv6.svga")));
    QVERIFY(effect.giftLogId.isEmpty());
    QVERIFY(room.gifts.banners().isEmpty());

    // After disposal nothing plays.
    screen.dispose();
    screen.playEntry(QStringLiteral("u7"), QStringLiteral("seven"), std::nullopt, 6);
    QCOMPARE(screen.chat().size(), 3);
}

void LiveRoomPublicScreenTest::likesOfOthersFloatPacedAndBounded() {
    PsFakeRoom room;
    LiveRoomPublicScreen& screen = make(room);
    QList<qint64> ticks;
    connect(&screen, &LiveRoomPublicScreen::likeTicksChanged, this, [&](qint64 t) { ticks.append(t); });
    const auto likeEvent = [](qint64 total, const QString& sender, qint64 count) {
        return psEvent(QStringLiteral("live_like"),
                       Json{{"totalLikes", total}, {"senderId", psUtf8(sender)}, {"count", count}});
    };

    screen.onServerEvent(likeEvent(100, QStringLiteral("7"), 25));
    QCOMPARE(screen.likeCount(), qint64(100));
    QCOMPARE(screen.likeBacklog(), qint64(10));
    QVERIFY(ticks.isEmpty());
    m_rig->clock().advance(179);
    QVERIFY(ticks.isEmpty());
    m_rig->clock().advance(1);
    QCOMPARE(ticks, QList<qint64>{1});
    m_rig->clock().advance(9 * 180);
    QCOMPARE(screen.likeTicks(), qint64(10));
    QCOMPARE(screen.likeBacklog(), qint64(0));
    m_rig->clock().advance(10 * 180);
    QCOMPARE(ticks.size(), 10);

    // A lower total keeps the count; my own likes already floated.
    const int changes = room.changes;
    screen.onServerEvent(likeEvent(90, kPsBob, 5));
    QCOMPARE(screen.likeCount(), qint64(100));
    QCOMPARE(screen.likeBacklog(), qint64(0));
    QCOMPARE(room.changes, changes);

    // 10 + 10 + 8 = 28 waiting; 5 more stop at 30; a negative count adds nothing.
    screen.onServerEvent(likeEvent(101, QStringLiteral("7"), 10));
    screen.onServerEvent(likeEvent(102, QStringLiteral("8"), 10));
    screen.onServerEvent(likeEvent(103, QStringLiteral("9"), 8));
    QCOMPARE(screen.likeBacklog(), qint64(28));
    screen.onServerEvent(likeEvent(104, QStringLiteral("7"), 5));
    QCOMPARE(screen.likeBacklog(), qint64(30));
    screen.onServerEvent(likeEvent(104, QStringLiteral("7"), -3));
    QCOMPARE(screen.likeBacklog(), qint64(30));
    QCOMPARE(screen.likeCount(), qint64(104));
    m_rig->clock().advance(30 * 180);
    QCOMPARE(screen.likeTicks(), qint64(40));

    // Disposal stops the hearts still waiting.
    screen.onServerEvent(likeEvent(105, QStringLiteral("7"), 10));
    m_rig->clock().advance(180);
    screen.dispose();
    m_rig->clock().advance(10 * 180);
    QCOMPARE(screen.likeTicks(), qint64(41));
}

void LiveRoomPublicScreenTest::ownLikesFloatAtOnceAndCountOnlyWhileLiving_data() {
    QTest::addColumn<bool>("host");
    QTest::addColumn<int>("phase");
    QTest::addColumn<qint64>("pending");
    QTest::addColumn<qint64>("ticks");
    QTest::newRow("viewer, living") << false << int(LiveRoomPhase::living) << qint64(2) << qint64(2);
    QTest::newRow("viewer, waiting") << false << int(LiveRoomPhase::waiting) << qint64(0) << qint64(2);
    QTest::newRow("host") << true << int(LiveRoomPhase::living) << qint64(0) << qint64(0);
}

void LiveRoomPublicScreenTest::ownLikesFloatAtOnceAndCountOnlyWhileLiving() {
    QFETCH(bool, host);
    QFETCH(int, phase);
    QFETCH(qint64, pending);
    QFETCH(qint64, ticks);
    PsFakeRoom room;
    room.host = host;
    room.roomPhase = LiveRoomPhase(phase);
    LiveRoomPublicScreen& screen = make(room);
    screen.like();
    screen.like();
    QCOMPARE(screen.pendingLikes(), pending);
    QCOMPARE(screen.likeTicks(), ticks);

    // A flush with nothing pending sends nothing.
    runTask(screen.flushLikes());
    QCOMPARE(m_rig->seen(QStringLiteral("/live/like")).size(), pending > 0 ? 1 : 0);
}

void LiveRoomPublicScreenTest::flushSendsTheTakenLikesOnceEvenWhenItFails() {
    PsFakeRoom room;
    LiveRoomPublicScreen& screen = make(room);
    LogCapture log;

    // The room is not live: the service refuses, the likes are dropped and logged.
    for (int i = 0; i < 3; ++i) {
        screen.like();
    }
    runTask(screen.flushLikes());
    QCOMPARE(screen.pendingLikes(), qint64(0));
    QVERIFY2(log.contains(QStringLiteral("[Live] like flush failed: 未开播")),
             qPrintable(log.lines().join('\n')));
    runTask(screen.flushLikes());
    QCOMPARE(m_rig->seen(QStringLiteral("/live/like")).size(), 1);

    QVERIFY(startLive());
    QVERIFY(m_rig->signIn(QStringLiteral("bob")));
    screen.like();
    screen.like();
    runTask(screen.flushLikes());
    runTask(screen.flushLikes());
    const QList<liverig::SeenRequest> sent = m_rig->seen(QStringLiteral("/live/like"));
    QCOMPARE(sent.size(), 2);
    QCOMPARE(sent.last().body["count"].get<qint64>(), qint64(2));
    QCOMPARE(sent.last().body["roomId"].get<qint64>(), liverig::kAliceRoom);

    // Without a room id nothing is taken.
    room.restId = 0;
    screen.like();
    runTask(screen.flushLikes());
    QCOMPARE(screen.pendingLikes(), qint64(1));
}

void LiveRoomPublicScreenTest::muteForAnotherOnlyUpdatesTheSetForMeBlocksChat() {
    PsFakeRoom room;
    LiveRoomPublicScreen& screen = make(room);
    screen.onServerEvent(psEvent(QStringLiteral("live_mute"), Json{{"targetId", "10007"}}));
    QVERIFY(screen.isUserMuted(QStringLiteral("10007")));
    QVERIFY(!screen.isMuted());
    QVERIFY(screen.chat().isEmpty());
    screen.onServerEvent(psEvent(QStringLiteral("live_unmute"), Json{{"targetId", 10007}}));
    QVERIFY(!screen.isUserMuted(QStringLiteral("10007")));
    QVERIFY(screen.chat().isEmpty());

    screen.onServerEvent(psEvent(QStringLiteral("live_mute"), Json{{"targetId", 10002}}));
    QVERIFY(screen.isMuted());
    QVERIFY(screen.isUserMuted(kPsBob));
    QCOMPARE(psTexts(screen), QStringList{QStringLiteral("你已被禁言")});
    QCOMPARE(psFailure(screen.sendChat(QStringLiteral("hello"))), QStringLiteral("你已被禁言"));
    QVERIFY(m_rig->seen(QStringLiteral("/live/chat/check")).isEmpty());

    screen.onServerEvent(psEvent(QStringLiteral("live_unmute"), Json{{"targetId", "10002"}}));
    QVERIFY(!screen.isMuted());
    QCOMPARE(psTexts(screen).last(), QStringLiteral("你已被解除禁言"));

    // Before the user is known, an event without a target is about nobody.
    PsFakeRoom unknown;
    unknown.myself.id.clear();
    LiveRoomPublicScreen& early = make(unknown);
    early.onServerEvent(psEvent(QStringLiteral("live_mute")));
    early.onServerEvent(psEvent(QStringLiteral("live_kick")));
    QVERIFY(!early.isMuted());
    QVERIFY(early.chat().isEmpty());
    QVERIFY(unknown.ends.isEmpty());
}

void LiveRoomPublicScreenTest::chatNeedsTheRoomsMessagingAndPassesTheServiceCheck() {
    PsFakeRoom room;
    room.myself.wealthLevel = 4;
    LiveRoomPublicScreen& screen = make(room);

    // Blank text does nothing at all.
    QCOMPARE(psFailure(screen.sendChat(QStringLiteral("   "))), QStringLiteral("<ok>"));
    room.joined = false;
    QCOMPARE(psFailure(screen.sendChat(QStringLiteral("hello"))), QStringLiteral("聊天室未连接"));
    QVERIFY(m_rig->seen(QStringLiteral("/live/chat/check")).isEmpty());
    QVERIFY(screen.chat().isEmpty());

    room.joined = true;
    QCOMPARE(psFailure(m_im->ensureLogin(1, std::nullopt, QStringLiteral("t"), kPsBob,
                                                             QStringLiteral("bob"))),
             QStringLiteral("<ok>"));
    QCOMPARE(psFailure(m_im->enterRoom(kPsImRoom, QStringLiteral("room"))),
             QStringLiteral("<ok>"));
    QCOMPARE(psFailure(screen.sendChat(QStringLiteral("  hello  "))), QStringLiteral("<ok>"));
    const QList<liverig::SeenRequest> checks = m_rig->seen(QStringLiteral("/live/chat/check"));
    QCOMPARE(checks.size(), 1);
    QCOMPARE(checks.first().body["text"].get<std::string>(), std::string("hello"));
    QCOMPARE(screen.chat().size(), 1);
    const LiveChatMessage line = screen.chat().first();
    QCOMPARE(line.kind, LiveChatKind::chat);
    QCOMPARE(line.text, QStringLiteral("hello"));
    QCOMPARE(line.senderName, QStringLiteral("bob"));
    QCOMPARE(line.wealthLevel, qint64(4));

    // The service's refusal reaches the caller and nothing is sent.
    m_rig->service().knobs().refuse(liverig::Rig::route(QStringLiteral("/live/chat/check")),
                                    QStringLiteral("包含敏感词"));
    QCOMPARE(psFailure(screen.sendChat(QStringLiteral("bad"))), QStringLiteral("包含敏感词"));
    QCOMPARE(screen.chat().size(), 1);
}

void LiveRoomPublicScreenTest::liveEndDecidesTheText_data() {
    QTest::addColumn<bool>("host");
    QTest::addColumn<bool>("stopping");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QStringList>("ends");

    const QStringList none;
    QTest::newRow("viewer, restart") << false << false << "restart"
                                     << "" << none;
    QTest::newRow("host, restart") << true << false << "restart"
                                   << "" << none;
    QTest::newRow("host after his stop") << true << true << "admin"
                                         << "x" << none;
    QTest::newRow("viewer, admin") << false << false << "admin"
                                   << "违规" << QStringList{"直播已结束"};
    QTest::newRow("viewer, timeout") << false << false << "timeout"
                                     << "" << QStringList{"直播已结束"};
    QTest::newRow("viewer, no reason") << false << false << ""
                                       << "" << QStringList{"直播已结束"};
    QTest::newRow("host, admin with message") << true << false << "admin"
                                              << "违规内容" << QStringList{"直播已被管理员关闭：违规内容"};
    QTest::newRow("host, admin without message") << true << false << "admin"
                                                 << "" << QStringList{"直播已被管理员关闭"};
    QTest::newRow("host, timeout") << true << false << "timeout"
                                   << "" << QStringList{"网络中断过久，直播已自动结束"};
    QTest::newRow("host, other reason") << true << false << "host"
                                        << "" << QStringList{"直播已结束"};
}

void LiveRoomPublicScreenTest::liveEndDecidesTheText() {
    QFETCH(bool, host);
    QFETCH(bool, stopping);
    QFETCH(QString, reason);
    QFETCH(QString, message);
    QFETCH(QStringList, ends);
    PsFakeRoom room;
    room.host = host;
    room.isStopping = stopping;
    LiveRoomPublicScreen& screen = make(room);
    screen.onServerEvent(
        psEvent(QStringLiteral("live_end"), Json{{"reason", psUtf8(reason)}, {"message", psUtf8(message)}}));
    QCOMPARE(room.ends, ends);
}

void LiveRoomPublicScreenTest::kickRoomUpdateAdminsAndRoutedEvents() {
    PsFakeRoom room;
    LiveRoomPublicScreen& screen = make(room);
    screen.onServerEvent(psEvent(QStringLiteral("live_kick"), Json{{"targetId", "10007"}}));
    QVERIFY(room.ends.isEmpty());
    screen.onServerEvent(psEvent(QStringLiteral("live_kick"), Json{{"targetId", 10002}}));
    QCOMPARE(room.ends, QStringList{QStringLiteral("您已被移出直播间")});

    screen.onServerEvent(psEvent(QStringLiteral("live_room_update"), Json{{"title", ""}}));
    screen.onServerEvent(
        psEvent(QStringLiteral("live_room_update"), Json{{"title", "新标题"}, {"notice", "今晚九点"}}));
    QCOMPARE(room.updates, (QStringList{QStringLiteral("|"), QStringLiteral("新标题|今晚九点")}));

    // Co-host and PK rows go to the room, after the mute set; other types do nothing.
    const QStringList routed{"live_cohost_apply",  "live_cohost_cancel", "live_cohost_reject",
                             "live_cohost_accept", "live_cohost_end",    "live_pk_invite",
                             "live_pk_cancel",     "live_pk_reject",     "live_pk_start",
                             "live_pk_score",      "live_pk_settle",     "live_pk_end"};
    for (const QString& type : routed) {
        screen.onServerEvent(psEvent(type, Json{{"targetId", "10002"}}));
    }
    screen.onServerEvent(psEvent(QStringLiteral("live_unknown"), Json{{"targetId", "10002"}}));
    QCOMPARE(room.coHostOrPk, routed);
    QVERIFY(screen.chat().isEmpty());
    QCOMPARE(room.ends.size(), 1);
}

void LiveRoomPublicScreenTest::roomAdminEventsChangeMyRoleOnlyForAViewerWithADetail_data() {
    QTest::addColumn<bool>("host");
    QTest::addColumn<bool>("hasDetail");
    QTest::addColumn<QString>("target");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<int>("roleChanges");

    QTest::newRow("me, viewer") << false << true << kPsBob
                                << QStringList{"你已被主播设为房管", "你的房管身份已被取消"} << 2;
    QTest::newRow("me, no detail") << false << false << kPsBob << QStringList{} << 0;
    QTest::newRow("me, host") << true << true << kPsBob << QStringList{} << 0;
    QTest::newRow("another") << false << true << "10007" << QStringList{} << 0;
}

void LiveRoomPublicScreenTest::roomAdminEventsChangeMyRoleOnlyForAViewerWithADetail() {
    QFETCH(bool, host);
    QFETCH(bool, hasDetail);
    QFETCH(QString, target);
    QFETCH(QStringList, lines);
    QFETCH(int, roleChanges);
    PsFakeRoom room;
    room.host = host;
    room.hasDetail = hasDetail;
    LiveRoomPublicScreen& screen = make(room);

    screen.onServerEvent(psEvent(QStringLiteral("live_room_admin_add"), Json{{"targetId", psUtf8(target)}}));
    QVERIFY(screen.isRoomAdmin(target));
    const int afterAdd = room.changes;
    QVERIFY(afterAdd > 0);
    screen.onServerEvent(
        psEvent(QStringLiteral("live_room_admin_remove"), Json{{"targetId", psUtf8(target)}}));
    QVERIFY(!screen.isRoomAdmin(target));
    QVERIFY(room.changes > afterAdd);

    QCOMPARE(psTexts(screen), lines);
    QCOMPARE(room.roles.size(), roleChanges);
    if (roleChanges == 2) {
        QCOMPARE(room.roles, (QList<LiveRole>{LiveRole::roomAdmin, LiveRole::viewer}));
    }
}

void LiveRoomPublicScreenTest::giftLinesAndLevelUps_data() {
    QTest::addColumn<QString>("sender");
    QTest::addColumn<qint64>("count");
    QTest::addColumn<qint64>("level");
    QTest::addColumn<bool>("levelUp");
    QTest::addColumn<QStringList>("texts");

    QTest::newRow("one") << "10007" << qint64(1) << qint64(2) << false << QStringList{"送出 玫瑰"};
    QTest::newRow("five") << "10007" << qint64(5) << qint64(2) << false << QStringList{"送出 玫瑰 ×5"};
    QTest::newRow("another levels up") << "10007" << qint64(2) << qint64(3) << true
                                       << QStringList{"送出 玫瑰 ×2", "恭喜 dave 财富等级升至 Lv.3 黄金"};
    QTest::newRow("I level up") << kPsBob << qint64(1) << qint64(6) << true
                                << QStringList{"送出 玫瑰", "恭喜你的财富等级升至 Lv.6 星耀"};
    QTest::newRow("a level the registry lacks") << "10007" << qint64(1) << qint64(42) << true
                                                << QStringList{"送出 玫瑰", "恭喜 dave 财富等级升至 Lv.42"};
    QTest::newRow("level up without a level")
        << "10007" << qint64(1) << qint64(0) << true << QStringList{"送出 玫瑰"};
}

void LiveRoomPublicScreenTest::giftLinesAndLevelUps() {
    QFETCH(QString, sender);
    QFETCH(qint64, count);
    QFETCH(qint64, level);
    QFETCH(bool, levelUp);
    QFETCH(QStringList, texts);
    QVERIFY(runTask(m_wealth->refresh()));
    PsFakeRoom room;
    LiveRoomPublicScreen& screen = make(room);
    const Json data{{"giftLogId", "g77"},   {"senderId", psUtf8(sender)},
                    {"senderName", "dave"}, {"senderAvatar", "image/dave.png"},
                    {"giftId", 2},          {"giftName", "玫瑰"},
                    {"giftType", "combo"},  {"count", count},
                    {"senderLevel", level}, {"levelUp", levelUp}};
    screen.onServerEvent(psEvent(QStringLiteral("live_gift"), data));
    QCOMPARE(psTexts(screen), texts);
    const LiveChatMessage line = screen.chat().first();
    QCOMPARE(line.id, QStringLiteral("gift_g77"));
    QCOMPARE(line.kind, LiveChatKind::gift);
    QCOMPARE(line.senderId, sender);
    QCOMPARE(line.wealthLevel, level);
    QCOMPARE(line.avatar, liveMediaUrl(QStringLiteral("image/dave.png")));
    QCOMPARE(room.gifts.banners().size(), 1);

    // The same gift record again shows nothing more.
    screen.onServerEvent(psEvent(QStringLiteral("live_gift"), data));
    QCOMPARE(psTexts(screen), texts);
}

void LiveRoomPublicScreenTest::sendGiftIsRefusedUnlessTheHostIsLive_data() {
    QTest::addColumn<bool>("host");
    QTest::addColumn<int>("phase");
    QTest::addColumn<qint64>("roomId");
    QTest::newRow("host") << true << int(LiveRoomPhase::living) << liverig::kAliceRoom;
    QTest::newRow("waiting") << false << int(LiveRoomPhase::waiting) << liverig::kAliceRoom;
    QTest::newRow("ended") << false << int(LiveRoomPhase::ended) << liverig::kAliceRoom;
    QTest::newRow("no room id") << false << int(LiveRoomPhase::living) << qint64(0);
}

void LiveRoomPublicScreenTest::sendGiftIsRefusedUnlessTheHostIsLive() {
    QFETCH(bool, host);
    QFETCH(int, phase);
    QFETCH(qint64, roomId);
    PsFakeRoom room;
    room.host = host;
    room.roomPhase = LiveRoomPhase(phase);
    room.restId = roomId;
    LiveRoomPublicScreen& screen = make(room);
    QVERIFY(!screen.canSendGift());
    LiveGift rose;
    rose.id = 2;
    rose.name = QStringLiteral("玫瑰");
    QCOMPARE(psFailure(screen.sendGift(rose, std::nullopt, 1, LiveGiftSource::backpack)),
             QStringLiteral("主播未开播，暂时不能送礼"));
    QVERIFY(m_rig->seen(QStringLiteral("/live/sendGift")).isEmpty());
    QVERIFY(screen.chat().isEmpty());
}

void LiveRoomPublicScreenTest::anOwnGiftShowsOnceAndUpdatesBalanceAndLevel() {
    QVERIFY(startLive());
    QVERIFY(m_rig->signIn(QStringLiteral("carol")));
    QVERIFY(runTask(m_wealth->refresh()));
    m_rig->desk().clearOutbox();
    PsFakeRoom room;
    room.myself = {QStringLiteral("10003"), QStringLiteral("carol"), QStringLiteral("image/carol.png"), 0};
    LiveRoomPublicScreen& screen = make(room);
    QVERIFY(screen.canSendGift());
    QVERIFY(!screen.balance());

    const QList<LiveGift> gifts = runTask(LiveApi::gifts());
    const auto rose = std::find_if(gifts.begin(), gifts.end(), [](const LiveGift& g) { return g.id == 2; });
    QVERIFY(rose != gifts.end());
    // 15 coins, five roses of one coin: 10 left, and 5 coins spent reach no level above the first.
    const LiveSendGiftResult result =
        runTask(screen.sendGift(*rose, QStringLiteral("combo-1"), 5, LiveGiftSource::balance));
    QCOMPARE(screen.balance(), std::optional<LiveMoney>(LiveMoney::fromUnits(10)));
    QCOMPARE(room.myself.wealthLevel, result.wealthLevel);
    QCOMPARE(psTexts(screen), QStringList{QStringLiteral("送出 玫瑰 ×5")});
    const LiveChatMessage line = screen.chat().first();
    QCOMPARE(line.id, QStringLiteral("gift_") + result.giftLogId);
    QCOMPARE(line.senderId, QStringLiteral("10003"));
    QCOMPARE(line.avatar, liveMediaUrl(QStringLiteral("image/carol.png")));
    QCOMPARE(room.gifts.banners().size(), 1);
    QCOMPARE(room.gifts.banners().first().event.comboId, std::optional<QString>(QStringLiteral("combo-1")));

    // The service's own event of the same gift arrives: nothing more shows.
    const auto& outbox = m_rig->desk().outbox();
    const auto gift = std::find_if(outbox.begin(), outbox.end(),
                                   [](const localsvc::LiveDesk::Event& e) { return e.type == u"live_gift"; });
    QVERIFY(gift != outbox.end());
    screen.onIm(LiveImServerEvent{kPsImRoom, psEvent(gift->type, gift->data)});
    QCOMPARE(screen.chat().size(), 1);
    QCOMPARE(room.gifts.banners().first().count, qint64(5));

    // A refusal of the service reaches the caller and shows nothing.
    QCOMPARE(psFailure(screen.sendGift(*rose, std::nullopt, 100, LiveGiftSource::balance)),
             QStringLiteral("余额不足"));
    QCOMPARE(screen.chat().size(), 1);
    QCOMPARE(screen.balance(), std::optional<LiveMoney>(LiveMoney::fromUnits(10)));

    QCOMPARE(runTask(screen.refreshBalance()), LiveMoney::fromUnits(10));
}

void LiveRoomPublicScreenTest::redPacketAnnouncements_data() {
    QTest::addColumn<qint64>("openRemainMs");
    QTest::addColumn<bool>("followOnly");
    QTest::addColumn<double>("units");
    QTest::addColumn<QString>("text");

    QTest::newRow("open now") << qint64(0) << false << 10.0 << "carol 发了一个 10 元的红包，快来抢";
    QTest::newRow("4 s") << qint64(4000) << false << 10.0 << "carol 发了一个 10 元的红包，快来抢";
    QTest::newRow("4.999 s") << qint64(4999) << false << 10.0 << "carol 发了一个 10 元的红包，快来抢";
    QTest::newRow("5 s") << qint64(5000) << false << 10.0 << "carol 发了一个 10 元的红包，5 秒后开抢";
    QTest::newRow("30 s") << qint64(30'000) << false << 10.0 << "carol 发了一个 10 元的红包，30 秒后开抢";
    QTest::newRow("29.2 s of a 30 s packet")
        << qint64(29'200) << false << 10.0 << "carol 发了一个 10 元的红包，30 秒后开抢";
    QTest::newRow("59.6 s of a minute's packet")
        << qint64(59'600) << false << 20.0 << "carol 发了一个 20 元的红包，1 分钟后开抢";
    QTest::newRow("60 s") << qint64(60'000) << false << 20.0 << "carol 发了一个 20 元的红包，1 分钟后开抢";
    QTest::newRow("61 s") << qint64(61'000) << false << 20.0 << "carol 发了一个 20 元的红包，1 分 1 秒后开抢";
    QTest::newRow("90 s") << qint64(90'000) << false << 20.0
                          << "carol 发了一个 20 元的红包，1 分 30 秒后开抢";
    QTest::newRow("300 s") << qint64(300'000) << false << 20.0 << "carol 发了一个 20 元的红包，5 分钟后开抢";
    QTest::newRow("amount rounded to whole units")
        << qint64(0) << false << 10.5 << "carol 发了一个 11 元的红包，快来抢";
    QTest::newRow("fans only") << qint64(0) << true << 10.0
                               << "carol 发了一个 10 元的红包，快来抢（仅粉丝可抢）";
}

void LiveRoomPublicScreenTest::redPacketAnnouncements() {
    QFETCH(qint64, openRemainMs);
    QFETCH(bool, followOnly);
    QFETCH(double, units);
    QFETCH(QString, text);
    PsFakeRoom room;
    LiveRoomPublicScreen& screen = make(room);
    const LiveRedPacket packet = psPacket(31, 10003, openRemainMs, followOnly, false, units);
    screen.onServerEvent(
        psEvent(QStringLiteral("live_red_packet"), Json{{"packetId", 31},
                                                        {"senderId", 10003},
                                                        {"senderName", "carol"},
                                                        {"totalAmount", units},
                                                        {"totalCount", 5},
                                                        {"remainCount", 5},
                                                        {"followOnly", followOnly},
                                                        {"status", 1},
                                                        {"openRemainMs", openRemainMs},
                                                        {"expireRemainMs", openRemainMs + 600'000}}));
    QCOMPARE(psTexts(screen), QStringList{text});
    const LiveChatMessage line = screen.chat().first();
    QCOMPARE(line.id, QStringLiteral("rp_31"));
    QCOMPARE(line.kind, LiveChatKind::system);
    QCOMPARE(line.redPacketId, qint64(31));
    QVERIFY(line.senderId.isEmpty());
    QCOMPARE(screen.redPacketById(31), std::optional<LiveRedPacket>(packet));
}

void LiveRoomPublicScreenTest::redPacketUpdatesKeepTheClaimAndEndsKeepThePacket() {
    PsFakeRoom room;
    LiveRoomPublicScreen& screen = make(room);
    QVERIFY(!screen.upsertRedPacket(psPacket(0, 10003, 0)));
    QVERIFY(screen.upsertRedPacket(psPacket(1, 10003, 0, false, true)));
    QVERIFY(screen.upsertRedPacket(psPacket(2, 10003, 0)));
    QCOMPARE(screen.pendingRedPacketCount(), 1);

    // An update of a packet I claimed keeps my claim and my amount, and is not announced again.
    screen.announceRedPacket(*screen.redPacketById(1));
    LiveRedPacket update = psPacket(1, 10003, 0);
    update.remainCount = 2;
    screen.onServerEvent(psEvent(QStringLiteral("live_red_packet"), Json{{"packetId", 1},
                                                                         {"senderId", 10003},
                                                                         {"senderName", "carol"},
                                                                         {"totalAmount", 10},
                                                                         {"remainCount", 2},
                                                                         {"status", 1},
                                                                         {"expireRemainMs", 600'000}}));
    const LiveRedPacket held = *screen.redPacketById(1);
    QCOMPARE(held.remainCount, qint64(2));
    QVERIFY(held.claimedByMe);
    QCOMPARE(held.myAmount, std::optional<LiveMoney>(LiveMoney::fromCents(150)));
    QCOMPARE(screen.chat().size(), 1);

    // An unclaimed packet is replaced as it comes.
    LiveRedPacket claimedElsewhere = psPacket(2, 10003, 0, false, true);
    QVERIFY(!screen.upsertRedPacket(claimedElsewhere));
    QVERIFY(screen.redPacketById(2)->claimedByMe);

    // The end keeps the packet, no longer active; a new packet then drops it.
    screen.onServerEvent(
        psEvent(QStringLiteral("live_red_packet_end"), Json{{"packetId", 2}, {"status", 3}}));
    QCOMPARE(screen.redPacketById(2)->status, qint64(3));
    QCOMPARE(screen.redPacketById(2)->remainCount, qint64(0));
    QCOMPARE(psPacketIds(screen.redPackets()), QList<qint64>{1});
    screen.onServerEvent(
        psEvent(QStringLiteral("live_red_packet_end"), Json{{"packetId", 99}, {"status", 3}}));
    QVERIFY(screen.upsertRedPacket(psPacket(3, 10003, 0)));
    QVERIFY(!screen.redPacketById(2));
    QVERIFY(screen.redPacketById(1));
}

void LiveRoomPublicScreenTest::shownRedPacketsRankGrabbableFirstAndClaimedLast() {
    PsFakeRoom room;
    LiveRoomPublicScreen& screen = make(room);
    screen.upsertRedPacket(psPacket(1, 10003, 1000, false, true)); // claimed, opens first
    screen.upsertRedPacket(psPacket(2, 10002, 2000));              // my own
    screen.upsertRedPacket(psPacket(3, 10003, 3000));              // grabbable, opens last
    screen.upsertRedPacket(psPacket(4, 10007, 2500));              // grabbable

    QCOMPARE(psPacketIds(screen.redPackets()), (QList<qint64>{1, 2, 4, 3}));
    QCOMPARE(psPacketIds(screen.shownRedPackets()), (QList<qint64>{4, 3, 2, 1}));
    QCOMPARE(screen.pendingRedPacketCount(), 3);
    QVERIFY(!screen.canGrabRedPacket(*screen.redPacketById(2)));
    QVERIFY(screen.canGrabRedPacket(*screen.redPacketById(3)));

    // The host grabs nothing: every unclaimed packet ranks alike, by opening time.
    room.host = true;
    QVERIFY(!screen.canGrabRedPacket(*screen.redPacketById(3)));
    QCOMPARE(psPacketIds(screen.shownRedPackets()), (QList<qint64>{2, 4, 3, 1}));
}

void LiveRoomPublicScreenTest::sendingGrabbingAndLoadingRedPacketsOverTheService() {
    QVERIFY(startLive());
    QVERIFY(m_rig->signIn(QStringLiteral("carol")));
    PsFakeRoom carolRoom;
    carolRoom.myself = {QStringLiteral("10003"), QStringLiteral("carol"), std::nullopt, 0};
    LiveRoomPublicScreen& carol = make(carolRoom);
    const LiveRedPacket sent = runTask(carol.sendRedPacket(QStringLiteral("恭喜"), 0, false, 10, 2));
    QVERIFY(sent.packetId > 0);
    QCOMPARE(carol.balance(), std::optional<LiveMoney>(LiveMoney::fromUnits(5)));
    QCOMPARE(psTexts(carol),
             QStringList{sent.displaySender() + QStringLiteral(" 发了一个 10 元的红包，快来抢")});
    QVERIFY(!carol.canGrabRedPacket(sent));
    QCOMPARE(psFailure(carol.sendRedPacket(std::nullopt, 0, false, 10, 2)), QStringLiteral("余额不足"));
    QCOMPARE(carol.balance(), std::optional<LiveMoney>(LiveMoney::fromUnits(5)));

    // Bob loads the room's packets and grabs one share of 5.
    QVERIFY(m_rig->signIn(QStringLiteral("bob")));
    PsFakeRoom bobRoom;
    LiveRoomPublicScreen& bob = make(bobRoom);
    runTask(bob.loadRedPackets());
    QCOMPARE(psPacketIds(bob.redPackets()), QList<qint64>{sent.packetId});
    QVERIFY(bob.chat().isEmpty());
    const LiveRedPacketGrab grab = runTask(bob.grabRedPacket(*bob.redPacketById(sent.packetId)));
    QVERIFY(grab.success);
    QCOMPARE(grab.amount, LiveMoney::fromUnits(5));
    QCOMPARE(bob.balance(), std::optional<LiveMoney>(LiveMoney::fromUnits(5)));
    QVERIFY(bob.redPacketById(sent.packetId)->claimedByMe);
    QCOMPARE(bob.shownRedPackets().last().packetId, sent.packetId);
    QCOMPARE(bob.pendingRedPacketCount(), 0);

    // A load after disposal changes nothing; a failed load is logged and keeps the packets.
    LogCapture log;
    m_rig->service().knobs().refuse(liverig::Rig::route(QStringLiteral("/live/redpacket/list")),
                                    QStringLiteral("维护中"));
    runTask(bob.loadRedPackets());
    QVERIFY2(log.contains(QStringLiteral("[Live] load red packets: 维护中")),
             qPrintable(log.lines().join('\n')));
    QCOMPARE(psPacketIds(bob.shownRedPackets()), QList<qint64>{sent.packetId});
    const int requests = int(m_rig->seen(QStringLiteral("/live/redpacket/list")).size());
    bobRoom.isDisposed = true;
    runTask(bob.loadRedPackets());
    QCOMPARE(m_rig->seen(QStringLiteral("/live/redpacket/list")).size(), requests);
}

void LiveRoomPublicScreenTest::followingForARedPacketOnlyWhenNotFollowing() {
    PsFakeRoom room;
    LiveRoomPublicScreen& screen = make(room);
    runTask(screen.followHostForRedPacket());
    QCOMPARE(room.toggles, 1);
    QVERIFY(room.following);
    runTask(screen.followHostForRedPacket());
    QCOMPARE(room.toggles, 1);
}

PELORA_TEST_MAIN(LiveRoomPublicScreenTest)
#include "live_room_public_screen_test.moc"
