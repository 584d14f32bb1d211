// The merge of the service's room list with the one the store shows, and the details it keeps, as a
// pure function: each row is the two lists, the open room and the rooms hub messages reached.

#include "main/test_registry.h"
#include "state/room_list_merge.h"

#include <QTest>

using RoomList = QList<ChatRoom>;

// Declaring the metatype lets a ChatRoom travel in a test data column. RoomList is covered too,
// because Qt registers a QList by itself once its element type is a declared metatype.
Q_DECLARE_METATYPE(ChatRoom)

class RoomListMergeTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test runs private slots as cases and finds the rows of a case by the _data suffix, so
    // both slots of a pair have to be renamed together.
    void merge_data();
    void merge();
    void keepsDetailsTheServiceLeavesOut_data();
    void keepsDetailsTheServiceLeavesOut();
};

namespace {

// Fixed rather than read from the system clock, so the rows at the edge of the minute give the
// same result whenever they run.
const qint64 kNowMs = QDateTime(QDate(2026, 1, 10), QTime(12, 0), Qt::UTC).toMSecsSinceEpoch();

// Splits "g:7" into group and "7": the first letter picks the type and mid(2) skips the letter and
// the colon. A key that does not start with g counts as direct.
ChatStoreRoomKey keyOf(const QString& key) {
    return ChatStoreRoomKey(key.startsWith(u'g') ? ChatType::group : ChatType::direct, key.mid(2));
}

// A room named by its store key ("d:1", "g:7"); a room with an age has a preview at that many seconds
// before now (a negative age lies in the future).
ChatRoom room(const QString& key, std::optional<qint64> ageS = std::nullopt, const QString& preview = {},
              int unread = 0, bool pinned = false) {
    const ChatStoreRoomKey parsed = keyOf(key);
    ChatRoom r;
    r.id = parsed.roomId();
    r.type = parsed.type();
    r.name = QStringLiteral("room ") + key;
    if (ageS) {
        // Ages are in seconds: 600 becomes 600,000 ms before now, and -30 becomes 30,000 ms after
        // it.
        r.lastMessageTime = QDateTime::fromMSecsSinceEpoch(kNowMs - *ageS * 1000, Qt::UTC);
    }
    // An empty preview leaves the field unset, so describe() prints "-" for it.
    if (!preview.isEmpty()) {
        r.lastMessage = preview;
    }
    r.unreadCount = unread;
    r.isPinned = pinned;
    return r;
}

ChatRoom pinned(ChatRoom r) {
    r.isPinned = true;
    return r;
}

// "d:1 hi u2": key, preview ("-" for none) and unread count, which is what the merge decides.
QStringList describe(const RoomList& rooms) {
    // Times are not part of the text; a row shows them through the order of its rooms.
    QStringList out;
    for (const ChatRoom& r : rooms) {
        out << ChatStoreRoomKey(r).text() + u' ' + r.lastMessage.value_or(QStringLiteral("-")) +
                   QStringLiteral(" u") + QString::number(r.unreadCount) + (r.isPinned ? " pin" : "");
    }
    return out;
}

// A single arg() fills the lowest marker left, so the order of the calls must follow the numbers
// in the text. The name goes in last, so a percent sign in it is not taken for a marker.
QString details(const ChatRoom& r) {
    return QStringLiteral("avatar=%1 media=%2 community=%3 kind=%4 role=%5 relation=%6 name=%7")
        .arg(r.avatar.value_or(QStringLiteral("-")),
             r.avatarMedia ? QStringLiteral("yes") : QStringLiteral("no"))
        .arg(r.communityId)
        .arg(r.groupKind)
        .arg(r.myGroupRole)
        .arg(r.directRelationKind)
        .arg(r.name);
}

} // namespace

void RoomListMergeTest::merge_data() {
    QTest::addColumn<RoomList>("local");
    QTest::addColumn<RoomList>("server");
    QTest::addColumn<QString>("active");       // store key of the open room, empty for none
    QTest::addColumn<QStringList>("hubRooms"); // store keys with a hub message id
    QTest::addColumn<QStringList>("expected");

    // With nothing cached the list is sorted and otherwise left alone: d:1 stays twice, and
    // although it is the open room it keeps its 5 and 2 unread.
    QTest::newRow("empty local list takes the service's, sorted, duplicates and all")
        << RoomList{} << RoomList{room("d:1", 600, "a", 2), room("g:2", 10, "b", 1), room("d:1", 300, "c", 5)}
        << QString("d:1") << QStringList{} << QStringList{"g:2 b u1", "d:1 c u5", "d:1 a u2"};
    // The cached g:9 keeps the local list from being empty, so this row goes through the real
    // merge; g:9 itself is dropped because the service does not list it.
    QTest::newRow("pinned first, then newest first, rooms without time last")
        << RoomList{room("g:9", 5, "x")}
        << RoomList{room("d:1", 300, "old"), room("d:2"), pinned(room("g:3", 900, "pin old")),
                    room("d:4", 20, "new"), pinned(room("g:5", 60, "pin new"))}
        << QString() << QStringList{}
        << QStringList{"g:5 pin new u0 pin", "g:3 pin old u0 pin", "d:4 new u0", "d:1 old u0", "d:2 - u0"};
    QTest::newRow("the service's pin wins over the cached one")
        << RoomList{pinned(room("d:1", 60, "a")), room("d:2", 30, "b")}
        << RoomList{room("d:1", 60, "a"), pinned(room("d:2", 30, "b"))} << QString() << QStringList{}
        << QStringList{"d:2 b u0 pin", "d:1 a u0"};
    QTest::newRow("cached group the service no longer lists is dropped, however recent")
        << RoomList{room("g:7", 1, "hub"), room("d:1", 60, "a")} << RoomList{room("d:1", 60, "a")}
        << QString() << QStringList{} << QStringList{"d:1 a u0"};
    // 59 seconds is inside the minute, so d:8 survives without the service. A group of 1 second,
    // as in the row above, does not.
    QTest::newRow("cached direct room a hub message made within the minute is kept")
        << RoomList{room("d:1", 60, "a"), room("d:8", 59, "hub", 1)} << RoomList{room("d:1", 600, "a")}
        << QString() << QStringList{} << QStringList{"d:8 hub u1", "d:1 a u0"};
    // The limit is inclusive: 60 seconds stays, 61 goes.
    QTest::newRow("cached direct room at the edge of the minute is kept, past it dropped")
        << RoomList{room("d:8", 60, "edge", 1), room("d:9", 61, "past", 1)} << RoomList{room("d:1", 600, "a")}
        << QString() << QStringList{} << QStringList{"d:8 edge u1", "d:1 a u0"};
    // The distance from now is taken without its sign, so 30 seconds ahead is kept and 90 seconds
    // ahead is dropped.
    QTest::newRow("cached direct room dated ahead of the clock counts the distance both ways")
        << RoomList{room("d:8", -30, "ahead"), room("d:9", -90, "far ahead")}
        << RoomList{room("d:1", 600, "a")} << QString() << QStringList{}
        << QStringList{"d:8 ahead u0", "d:1 a u0"};
    QTest::newRow("cached direct room without a time is dropped")
        << RoomList{room("d:8")} << RoomList{room("d:1", 600, "a")} << QString() << QStringList{}
        << QStringList{"d:1 a u0"};
    // The count goes with the newer preview: the cached 2 stays although the service reports 7.
    QTest::newRow("newer cached preview, time and count are kept")
        << RoomList{room("d:1", 10, "mine", 2)} << RoomList{room("d:1", 60, "theirs", 7)} << QString()
        << QStringList{} << QStringList{"d:1 mine u2"};
    QTest::newRow("newer service preview replaces the cached one with its count")
        << RoomList{room("d:1", 60, "mine", 2)} << RoomList{room("d:1", 10, "theirs", 1)} << QString()
        << QStringList{} << QStringList{"d:1 theirs u1"};
    // For d:1 the larger of 1 and 3 is taken beside the cached preview. In g:2 the cached preview
    // is absent, so the service's text fills in while the cached count of 4 still wins.
    QTest::newRow("equal times: the cached preview and the larger count")
        << RoomList{room("d:1", 60, "mine", 1), room("g:2", 60, "", 4)}
        << RoomList{room("d:1", 60, "theirs", 3), room("g:2", 60, "theirs", 2)} << QString() << QStringList{}
        << QStringList{"d:1 mine u3", "g:2 theirs u4"};
    QTest::newRow("no time on either side compares equal")
        << RoomList{room("d:1", std::nullopt, "", 3)} << RoomList{room("d:1", std::nullopt, "", 1)}
        << QString() << QStringList{} << QStringList{"d:1 - u3"};
    // Both rooms have the same data, and only d:1 has a hub message id. It therefore gets the
    // larger of 5 and 1, while d:2 takes the service's 1.
    QTest::newRow("a hub-raised count is not lowered by a newer service list")
        << RoomList{room("d:1", 60, "mine", 5), room("d:2", 60, "mine", 5)}
        << RoomList{room("d:1", 10, "theirs", 1), room("d:2", 10, "theirs", 1)} << QString()
        << QStringList{"d:1"} << QStringList{"d:1 theirs u5", "d:2 theirs u1"};
    // Being open outranks the hub id: d:4 would otherwise get the larger of 2 and 3, but ends at
    // 0. The active room is matched by type as well as id, so g:4 takes the service's 3.
    QTest::newRow("the open room has no unread, a room of the other type with its id has")
        << RoomList{room("d:4", 60, "mine", 2), room("g:4", 60, "mine", 2)}
        << RoomList{room("d:4", 10, "theirs", 3), room("g:4", 10, "theirs", 3)} << QString("d:4")
        << QStringList{"d:4"} << QStringList{"d:4 theirs u0", "g:4 theirs u3"};
    QTest::newRow("a group and a direct room with the same id stay apart")
        << RoomList{room("g:7", 10, "group mine", 1)}
        << RoomList{room("d:7", 20, "direct", 2), room("g:7", 30, "group", 3)} << QString() << QStringList{}
        << QStringList{"g:7 group mine u1", "d:7 direct u2"};
    // The later entries are "second" at 40 seconds and "s2" at 200, so the cached one is newer and
    // its count of 4 stays. Had the first entries won, d:1 would show "first" and sort below d:2.
    QTest::newRow("a key listed twice: the later room wins, in the place of the first")
        << RoomList{room("d:1", 100, "first", 1), room("d:2", 50, "b"), room("d:1", 40, "second", 4)}
        << RoomList{room("d:2", 50, "b"), room("d:1", 300, "s1", 9), room("d:1", 200, "s2", 8)} << QString()
        << QStringList{} << QStringList{"d:1 second u4", "d:2 b u0"};
    QTest::newRow("rooms only the service lists join the list")
        << RoomList{room("d:1", 60, "a")} << RoomList{room("d:1", 60, "a"), room("g:3", 5, "new group", 1)}
        << QString() << QStringList{} << QStringList{"g:3 new group u1", "d:1 a u0"};
}

void RoomListMergeTest::merge() {
    QFETCH(RoomList, local);
    QFETCH(RoomList, server);
    QFETCH(QString, active);
    QFETCH(QStringList, hubRooms);
    QFETCH(QStringList, expected);

    RoomListMerge::Context context;
    context.nowMs = kNowMs;
    // With no open room both active fields keep their defaults.
    if (!active.isEmpty()) {
        context.activeRoomId = keyOf(active).roomId();
        context.activeRoomType = keyOf(active).type();
    }
    for (const QString& key : hubRooms) {
        // The merge is steered by which keys are present here; the id text is just made up from
        // the key.
        context.lastMessageIds.insert(keyOf(key), QStringLiteral("m-") + key);
    }

    QCOMPARE(describe(RoomListMerge::merge(local, server, context)), expected);
}

void RoomListMergeTest::keepsDetailsTheServiceLeavesOut_data() {
    QTest::addColumn<ChatRoom>("local");
    QTest::addColumn<ChatRoom>("server");
    QTest::addColumn<QString>("expected");

    // A default value is enough, since details() reports whether media is present and not what it
    // holds.
    AvatarMediaModel media;
    ChatRoom cachedGroup = room("g:1", 60);
    cachedGroup.name = QStringLiteral("cached name");
    cachedGroup.avatar = QStringLiteral("https://a/cached.png");
    cachedGroup.avatarMedia = media;
    cachedGroup.communityId = 12;
    cachedGroup.groupKind = 2;
    cachedGroup.myGroupRole = 3;
    // Same key and same time as the cached group, so neither side is newer and the details alone
    // decide the row. The community, kind and role stay at 0, which counts as left out.
    ChatRoom bareGroup = room("g:1", 60);
    bareGroup.name = QStringLiteral("service name");
    bareGroup.avatar = QString(); // present but empty counts as absent
    QTest::newRow("what the service leaves out comes from the cache; the name is the service's")
        << cachedGroup << bareGroup
        << "avatar=https://a/cached.png media=yes community=12 kind=2 role=3 relation=0 name=service name";

    // Copied from the bare group, so it still has no avatar media: the "yes" in the expected text
    // comes from the cache, even beside a new avatar address.
    ChatRoom fullGroup = bareGroup;
    fullGroup.avatar = QStringLiteral("https://a/new.png");
    fullGroup.communityId = 30;
    fullGroup.groupKind = 1;
    fullGroup.myGroupRole = 1;
    QTest::newRow("what the service gives wins")
        << cachedGroup << fullGroup
        << "avatar=https://a/new.png media=yes community=30 kind=1 role=1 relation=0 name=service name";

    const auto direct = [](int relation) {
        ChatRoom r = room("d:5", 60);
        r.directRelationKind = relation;
        return r;
    };
    QTest::newRow("a known relation of the service wins")
        << direct(DirectRelationKind::friend_) << direct(DirectRelationKind::temporary)
        << "avatar=- media=no community=0 kind=0 role=0 relation=2 name=room d:5";
    QTest::newRow("no relation from the service keeps the cached one")
        << direct(DirectRelationKind::friend_) << direct(0)
        << "avatar=- media=no community=0 kind=0 role=0 relation=1 name=room d:5";
    // Code 7 is not among the known relations, so the cached temporary (2) stays. In the next row
    // the cached 5 is unknown as well, and then the service's 7 is taken.
    QTest::newRow("an unknown relation code does not replace a known cached one")
        << direct(DirectRelationKind::temporary) << direct(7)
        << "avatar=- media=no community=0 kind=0 role=0 relation=2 name=room d:5";
    QTest::newRow("an unknown relation code of the service replaces an unknown cached one")
        << direct(5) << direct(7) << "avatar=- media=no community=0 kind=0 role=0 relation=7 name=room d:5";
}

void RoomListMergeTest::keepsDetailsTheServiceLeavesOut() {
    QFETCH(ChatRoom, local);
    QFETCH(ChatRoom, server);
    QFETCH(QString, expected);

    RoomListMerge::Context context;
    context.nowMs = kNowMs;
    const RoomList merged = RoomListMerge::merge(RoomList{local}, RoomList{server}, context);

    // Both sides carry the same key and must fold into one room. A failed comparison returns here,
    // so the index below is not reached on an empty list.
    QCOMPARE(merged.size(), 1);
    QCOMPARE(details(merged[0]), expected);
}

// The test class lives in this source file, so its moc output has to be included after the class.
PELORA_TEST_GUILESS_MAIN(RoomListMergeTest)
#include "room_list_merge_test.moc"
