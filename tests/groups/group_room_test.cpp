// One open group against the local service: each change reaches its listeners once and as its own kind, the
// hub's events for other groups change nothing, and an action still ends when the page that asked is gone.

#include "configs/player_role_enum.h"
#include "groups/group_room.h"
#include "main/test_registry.h"
#include "signal/signalr_provider.h"
#include "state/chat_store.h"
#include "support/event_pump.h"
#include "support/io_barrier.h"
#include "support/local_service_fixture.h"
#include "support/run_task.h"
#include "support/signed_in_chat.h"

#include <QSignalSpy>
#include <QTest>

#include <algorithm>

using testkit::kAnn;
using testkit::kBen;
using Json = nlohmann::ordered_json;

namespace {

// Checks a GroupRoom against a local service seeded with two groups, one owned by ann and one
// where she is a plain member. A test calls start() for the service and the signed-in chat, then
// mostly openStarted() for a room that has finished loading. A ChangeLog attached after that holds
// only the changes the test causes. Actions and hub events are then checked in up to three places:
// the log, the chat store's list and the service's own state. cleanup() takes it all down again.
constexpr qint64 kHikers = 100;  // ann owns it
constexpr qint64 kReaders = 103; // ben owns it, ann is a member
constexpr qint64 kFriend = 1000;

Json world() {
    Json seed = testkit::annWithFriendsSeed(3, kFriend);
    // Replaces whatever rooms the seed had. The friend is in the hikers so that ann, their owner,
    // has somebody to remove. The readers have no announcement, and neither group is given a mute
    // or pin, so switching one on is a real change.
    seed["rooms"] = Json::array(
        {{{"id", kHikers},
          {"name", "hikers"},
          {"ownerId", kAnn},
          {"memberIds", {kAnn, kBen, kFriend}},
          {"announcement", "A"}},
         {{"id", kReaders}, {"name", "readers"}, {"ownerId", kBen}, {"memberIds", {kBen, kAnn}}}});
    return seed;
}

// Every change the room told, in order, as "kind which".
class ChangeLog : public QObject {
public:
    // Attach it only to a room that has finished loading, or the signals of the first load would
    // be logged as well. Each connection has the log as its context, so it ends with the log even
    // if the room lives on.
    explicit ChangeLog(GroupRoom* room) {
        connect(room, &GroupRoom::membersChanged, this, [this] { lines << QStringLiteral("members"); });
        connect(room, &GroupRoom::roleChanged, this,
                [this](int role) { lines << QStringLiteral("role %1").arg(role); });
        connect(room, &GroupRoom::textsChanged, this, [this](GroupRoom::Text which) {
            // Writes the enumerator's own name, so Text::announcement becomes "text announcement".
            // The expected lists in the data rows depend on these names, and renaming an
            // enumerator changes the log.
            lines << QStringLiteral("text ") +
                         QString::fromLatin1(QMetaEnum::fromType<GroupRoom::Text>().valueToKey(int(which)));
        });
        connect(room, &GroupRoom::settingsChanged, this, [this](GroupRoom::Setting which) {
            lines << QStringLiteral("setting ") +
                         QString::fromLatin1(
                             QMetaEnum::fromType<GroupRoom::Setting>().valueToKey(int(which)));
        });
        connect(room, &GroupRoom::left, this, [this] { lines << QStringLiteral("left"); });
        connect(room, &GroupRoom::disbanded, this, [this] { lines << QStringLiteral("disbanded"); });
    }
    QStringList lines;
};

} // namespace

class GroupRoomTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // QTest calls this after each test function and each data row, also after a failed one, so no
    // row sees the state of the row before.
    void cleanup();

    void oneTypedChangePerAction_data();
    void oneTypedChangePerAction();
    void refusedSwitchTurnsBack();
    void hubEventsOfThisGroupOnly_data();
    void hubEventsOfThisGroupOnly();
    void roleFollowsTheChatList();
    void oneRoomPerOpenGroup();
    void droppedDuringAnAction_data();
    void droppedDuringAnAction();

private:
    void start();
    ChatRoom listed(qint64 groupId) const;
    std::shared_ptr<GroupRoom> openStarted(qint64 groupId);

    testkit::SignedInChat m_chat;
    std::unique_ptr<testkit::LocalServiceFixture> m_fixture;
};

// The order matters: the chat is prepared before there is a service, and it can only be opened
// against one that has started.
void GroupRoomTest::start() {
    QVERIFY(m_chat.prepare());
    m_fixture = std::make_unique<testkit::LocalServiceFixture>(world());
    QVERIFY(m_fixture->start());
    QVERIFY(m_chat.open(*m_fixture));
}

// Undoes start() from the end: the chat closes while the service is still up, then the service
// goes, and what prepare() set up is released last.
void GroupRoomTest::cleanup() {
    m_chat.close();
    m_fixture.reset();
    m_chat.release();
}

// Gives the group as the chat list has it now, or a bare room with only id and type when it is not
// listed. A caller therefore can't tell from the result alone that a group is missing. The type is
// compared as well, because a direct chat could have the same id text.
ChatRoom GroupRoomTest::listed(qint64 groupId) const {
    for (const ChatRoom& room : m_chat.store->chatRooms()) {
        if (room.type == ChatType::group && room.id == QString::number(groupId)) {
            return room;
        }
    }
    ChatRoom room;
    room.id = QString::number(groupId);
    room.type = ChatType::group;
    return room;
}

// A room whose members, settings and hub events are in, so what follows is one change at a time.
std::shared_ptr<GroupRoom> GroupRoomTest::openStarted(qint64 groupId) {
    auto room =
        std::make_shared<GroupRoom>(listed(groupId), m_chat.store.get(), &SignalRProvider::instance());
    room->start();
    // Not loading is also true before loading has begun, so the member total must be above zero
    // too. The chat list's refresh has to be over as well, or its result could arrive later and be
    // logged as a change of the test's. On a timeout the result is null, which callers check.
    const bool ready = pumpUntil([&] {
        return room->settings().loaded && !room->members().isLoading() && room->members().total() > 0 &&
               room->hubEventsFollowed() && !m_chat.store->isRefreshingChatRooms();
    });
    return ready ? room : nullptr;
}

// Each row names an action and the exact lines it should log, in order.
void GroupRoomTest::oneTypedChangePerAction_data() {
    QTest::addColumn<QString>("action");
    QTest::addColumn<QStringList>("changes");
    QTest::newRow("announcement") << "announcement" << QStringList{"text announcement"};
    QTest::newRow("name") << "name" << QStringList{"text name"};
    // The user's own member row shows the new nickname too.
    QTest::newRow("nickname") << "nickname" << QStringList{"text nickname", "members"};
    QTest::newRow("pin") << "pin" << QStringList{"setting pin"};
    QTest::newRow("mute") << "mute" << QStringList{"setting mute"};
    QTest::newRow("forbid") << "forbid" << QStringList{"setting forbid"};
    QTest::newRow("remove member") << "remove" << QStringList{"members"};
    QTest::newRow("leave") << "leave" << QStringList{"left"};
    QTest::newRow("disband") << "disband" << QStringList{"disbanded"};
}

void GroupRoomTest::oneTypedChangePerAction() {
    QFETCH(QString, action);
    QFETCH(QStringList, changes);
    start();
    // Ann owns the hikers; she leaves the readers, which she does not own.
    std::shared_ptr<GroupRoom> room = openStarted(action == "leave" ? kReaders : kHikers);
    QVERIFY(room);
    // Made after openStarted(), so the log begins empty.
    ChangeLog log(room.get());
    GroupRoom::Outcome outcome;
    if (action == "announcement") {
        // The spaces around the text are trimmed before it is saved: "  B " becomes "B" in the
        // room's texts and in the service's copy.
        outcome = runTask(room->saveAnnouncement(QStringLiteral("  B ")));
        QCOMPARE(room->texts().announcement, QStringLiteral("B"));
        QCOMPARE(m_fixture->state().room(kHikers)->announcement, QStringLiteral("B"));
    } else if (action == "name") {
        outcome = runTask(room->saveName(QStringLiteral("summits")));
        // listed() reads the store afresh, so this shows that the new name reached the chat list
        // and not just the room.
        QCOMPARE(listed(kHikers).name, QStringLiteral("summits"));
    } else if (action == "nickname") {
        outcome = runTask(room->saveNickname(QStringLiteral("annie")));
        QCOMPARE(m_fixture->state().room(kHikers)->nicknames.value(kAnn), QStringLiteral("annie"));
    } else if (action == "pin") {
        outcome = runTask(room->setSwitch(GroupRoom::Setting::pin, true));
        QVERIFY(listed(kHikers).isPinned);
    } else if (action == "mute") {
        outcome = runTask(room->setSwitch(GroupRoom::Setting::mute, true));
        // The switch is on the room, but the check reads the service's state, so a change that was
        // only shown locally would fail.
        QVERIFY(m_fixture->state().room(kHikers)->allMuted);
    } else if (action == "forbid") {
        outcome = runTask(room->setSwitch(GroupRoom::Setting::forbid, true));
        QVERIFY(m_fixture->state().room(kHikers)->forbidMemberAddFriend);
    } else if (action == "remove") {
        outcome = runTask(room->removeMember(kFriend));
        // Kept in a local so that begin() and end() come from the same list.
        const auto items = room->members().items();
        QVERIFY(std::none_of(items->begin(), items->end(),
                             [](const InvitePlayer& member) { return member.id == kFriend; }));
    } else if (action == "leave") {
        outcome = runTask(room->leave());
        // The group itself remains, as ann was only a member; just her membership is gone.
        QVERIFY(!m_fixture->state().room(kReaders)->hasMember(kAnn));
    } else {
        outcome = runTask(room->disband());
        // Kept as disbanded until the hub's notice removes it.
        const auto* stored = m_fixture->state().room(kHikers);
        QVERIFY(!stored || stored->disbanded);
    }
    QVERIFY(outcome.done);
    // Echoes that follow (the chat list's refresh, the hub's word of a disband) add no second change.
    QVERIFY(pumpUntil([&] { return !m_chat.store->isRefreshingChatRooms(); }));
    // The round trip lets hub events already on their way arrive first. Without it a second, late
    // change could come after the comparison and go unnoticed.
    QVERIFY(hubRoundTrip(m_fixture->service()));
    // Compares the whole list, so a missing, extra or reordered change fails.
    QCOMPARE(log.lines, changes);
}

void GroupRoomTest::refusedSwitchTurnsBack() {
    start();
    std::shared_ptr<GroupRoom> room = openStarted(kHikers);
    QVERIFY(room);
    ChangeLog log(room.get());
    // Only the pin request is refused, and the text given here is what the outcome must carry as
    // its failure.
    m_fixture->service().knobs().refuse(m_fixture->route(QStringLiteral("/group/update-pin")),
                                        QStringLiteral("not now"));
    const GroupRoom::Outcome outcome = runTask(room->setSwitch(GroupRoom::Setting::pin, true));
    QVERIFY(!outcome.done);
    QCOMPARE(outcome.failure, QStringLiteral("not now"));
    QVERIFY(!room->settings().pinned);
    // A refused switch must also stop being busy, or it would stay so with no request left to end
    // it.
    QVERIFY(!room->isBusy(GroupRoom::Setting::pin));
    // Shown at once, then turned back.
    QCOMPARE(log.lines, (QStringList{"setting pin", "setting pin"}));
}

// The argument is what the hub sends, and an empty list of changes means that the room must stay
// silent.
void GroupRoomTest::hubEventsOfThisGroupOnly_data() {
    QTest::addColumn<QString>("event");
    QTest::addColumn<Json>("argument");
    QTest::addColumn<QStringList>("changes");
    QTest::newRow("mute, this group")
        << "GroupMuteChanged" << Json{{"groupId", kHikers}, {"mute", true}} << QStringList{"setting mute"};
    // A mute event counts with its group id as a number or as text: "100" is taken as 100.
    QTest::newRow("mute, id as text")
        << "GroupMuteChanged" << Json{{"groupId", "100"}, {"mute", true}} << QStringList{"setting mute"};
    QTest::newRow("mute, another group")
        << "GroupMuteChanged" << Json{{"groupId", kReaders}, {"mute", true}} << QStringList{};
    // The seed leaves the hikers unmuted, so being told false is no news.
    QTest::newRow("mute, as it was") << "GroupMuteChanged" << Json{{"groupId", kHikers}, {"mute", false}}
                                     << QStringList{};
    QTest::newRow("disband, this group")
        << "GroupDisbanded" << Json{{"groupId", kHikers}} << QStringList{"disbanded"};
    QTest::newRow("disband, another group")
        << "GroupDisbanded" << Json{{"groupId", kReaders}} << QStringList{};
    // Unlike the mute event, a disband whose id comes as text is ignored: "100" leaves the room as
    // it is.
    QTest::newRow("disband, id as text") << "GroupDisbanded" << Json{{"groupId", "100"}} << QStringList{};
}

void GroupRoomTest::hubEventsOfThisGroupOnly() {
    QFETCH(QString, event);
    QFETCH(Json, argument);
    QFETCH(QStringList, changes);
    start();
    std::shared_ptr<GroupRoom> room = openStarted(kHikers);
    QVERIFY(room);
    ChangeLog log(room.get());
    // Sent twice: the second telling of the same news is no change.
    for (int i = 0; i < 2; ++i) {
        // The event is always addressed to the hikers, even when its argument names the readers.
        // It therefore reaches ann either way, and the room has to decide by the argument's
        // groupId.
        m_fixture->service().hubMethods().pushToParticipants(true, kBen, kHikers, event, argument);
        // Waits inside the loop, so the first telling is handled before the second is sent.
        QVERIFY(hubRoundTrip(m_fixture->service()));
    }
    QCOMPARE(log.lines, changes);
}

void GroupRoomTest::roleFollowsTheChatList() {
    start();
    std::shared_ptr<GroupRoom> room = openStarted(kReaders);
    QVERIFY(room);
    QVERIFY(!room->isManager());
    QSignalSpy roles(room.get(), &GroupRoom::roleChanged);
    // Changed directly in the service's state, with no hub event pushed by the test; the room
    // learns of it when refreshRoles() asks.
    m_fixture->state().room(kReaders)->adminIds.insert(kAnn);
    // The first refresh finds ann as an admin and tells it; the second finds the same role and
    // must stay silent, which leaves one signal.
    for (int i = 0; i < 2; ++i) {
        runTask(room->refreshRoles());
    }
    QCOMPARE(roles.size(), 1);
    QCOMPARE(roles.first().first().toInt(), int(GroupRoleEnum::groupAdmin));
    QVERIFY(room->isManager());
    // An admin counts as manager without being the owner, so the two questions must be kept apart.
    QVERIFY(!room->isOwner());
}

void GroupRoomTest::oneRoomPerOpenGroup() {
    start();
    std::shared_ptr<GroupRoom> first =
        GroupRoom::open(listed(kHikers), m_chat.store.get(), &SignalRProvider::instance());
    std::shared_ptr<GroupRoom> again =
        GroupRoom::open(listed(kHikers), m_chat.store.get(), &SignalRProvider::instance());
    std::shared_ptr<GroupRoom> other =
        GroupRoom::open(listed(kReaders), m_chat.store.get(), &SignalRProvider::instance());
    // Opening a group that is already open gives the same object, so pages on one group share its
    // state.
    QCOMPARE(first.get(), again.get());
    QVERIFY(other.get() != first.get());
    // Watches without owning. Both shared pointers have to be let go before the room is deleted,
    // and its deletion shows that open() keeps no owning pointer of its own.
    QPointer<GroupRoom> gone(first.get());
    first.reset();
    again.reset();
    QVERIFY(!gone);
    std::shared_ptr<GroupRoom> reopened =
        GroupRoom::open(listed(kHikers), m_chat.store.get(), &SignalRProvider::instance());
    QVERIFY(reopened);
    // No start() is called here, so the finished load shows that open() starts the room itself,
    // also after an earlier room for the group has gone.
    QVERIFY(pumpUntil([&] { return reopened->settings().loaded && !reopened->members().isLoading(); }));
}

// The path is the request the action makes, which the test slows down and counts.
void GroupRoomTest::droppedDuringAnAction_data() {
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("path");
    QTest::newRow("name") << "name"
                          << "/group/update-group-name";
    QTest::newRow("pin") << "pin"
                         << "/group/update-pin";
    QTest::newRow("leave") << "leave"
                           << "/group/delete-group-member";
}

// The page that held the room closes while the service still works on the request: the room lives until the
// action ends, and the chat list gets what the service agreed to.
void GroupRoomTest::droppedDuringAnAction() {
    QFETCH(QString, action);
    QFETCH(QString, path);
    start();
    const qint64 groupId = action == "leave" ? kReaders : kHikers;
    std::shared_ptr<GroupRoom> room = openStarted(groupId);
    QVERIFY(room);
    QPointer<GroupRoom> watched(room.get());
    // The delay keeps the request unanswered long enough for the room to be dropped in the middle
    // of it.
    m_fixture->service().knobs().setDelay(m_fixture->route(path), 300);
    // Counted from here, so requests made to this path earlier don't matter.
    const int before = m_fixture->count(path);
    // Only the chosen branch is evaluated, so just one action is started.
    QCoro::Task<GroupRoom::Outcome> running = action == "name" ? room->saveName(QStringLiteral("summits"))
                                              : action == "pin"
                                                  ? room->setSwitch(GroupRoom::Setting::pin, true)
                                                  : room->leave();
    TaskProbe<GroupRoom::Outcome> probe(std::move(running));
    // Dropping the room before the request arrived would test a different case, so the test waits
    // until the service has counted exactly one more.
    QVERIFY(pumpUntil([&] { return m_fixture->count(path) == before + 1; }));
    room.reset();
    // The test has given up its own pointer, so the room being alive here means that the running
    // action holds it.
    QVERIFY(watched);

    QVERIFY(probe.waitDone());
    QVERIFY(probe.value().done);
    // Once the action has ended nothing holds the room any more; a pointer left behind would keep
    // it alive and fail here.
    QVERIFY(!watched);
    QVERIFY(pumpUntil([&] { return !m_chat.store->isRefreshingChatRooms(); }));
    // Read only after the refresh is over, and kept in a local so that the search below runs over
    // one list.
    const QList<ChatRoom> rooms = m_chat.store->chatRooms();
    if (action == "name") {
        QCOMPARE(listed(kHikers).name, QStringLiteral("summits"));
    } else if (action == "pin") {
        QVERIFY(listed(kHikers).isPinned);
    } else {
        // listed() would not do here, since it makes up a bare room for a missing group; the list
        // itself is searched for the readers' id.
        QVERIFY(std::none_of(rooms.begin(), rooms.end(), [](const ChatRoom& listedRoom) {
            return listedRoom.id == QString::number(kReaders);
        }));
    }
}

PELORA_TEST_MAIN(GroupRoomTest)
#include "group_room_test.moc"
