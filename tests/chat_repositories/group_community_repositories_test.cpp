// The group and community repositories against the in-process local service over real loopback: group
// management with rights taken from the token, the array body of the administrator call, invitations that
// report refusals as failures, the result mappers as each operation applies them, and the community
// operations with their cache steps and revision counters.

#include "chat_rig.h"
#include "local_service/service_knobs.h"
#include "main/test_registry.h"
#include "repositories/chat_label_repository.h"
#include "repositories/chat_message_repository.h"
#include "repositories/chat_repository.h"
#include "repositories/community_repository.h"
#include "repositories/group_repository.h"
#include "utils/paged_list_response.h"

#include <QSignalSpy>
#include <QTest>
#include <QUrl>
#include <QUrlQuery>

using namespace chattest;

// Drives the group, chat, label and community repositories through real requests to a seeded local
// service, then checks the answer, the service's own state, and the client's caches and revision
// counters. Each test builds a Rig before its first repository call, since the Rig starts the
// service and resets caches and counters that outlive a test. Signing in follows, and signing in
// again changes whose token the later calls carry. Replies the service would not give by itself
// are forced per path through its knobs. The free functions turn answers into short texts that the
// data tables can compare.
class TestGroupCommunityRepositories : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void groupManagementByOwner();
    void rightsComeFromTheToken_data();
    void rightsComeFromTheToken();
    void setGroupAdminsSendsOneArray();
    void invitationRefusedIsFailure();
    void joinByQrCodeAndDisband();
    void resultMappers_data();
    void resultMappers();
    void communityListDetailAndCache();
    void communityChangesRaiseCounters();
    void leaveAndDisbandRaiseListRevisionOnce();
    void nonMemberCommunityCallsAreRefused();
    void hostileCommunityRepliesAreBounded_data();
    void hostileCommunityRepliesAreBounded();
};

namespace {

// Reads the ids of one page in the order the service sent them. The result is dereferenced
// unchecked, so a caller must have verified success first.
QList<qint64> itemIds(const ApiResponse<Json>& response) {
    QList<qint64> ids;
    for (const Json& item : PagedListResponse<Json>::fromJson(*response.result).items) {
        ids.append(item["id"].get<qint64>());
    }
    return ids;
}

// Gives one text for the three outcomes a mapper can have: "fail:" with the code, "none" for a
// success without a result, or the shown value. Failure is tested first, so a refused answer that
// still carries a result reads as a failure. T is deduced from both arguments, so the show
// function must take exactly the response's type by const reference.
template <typename T> QString describe(const ApiResponse<T>& r, QString (*show)(const T&)) {
    if (!r.success) {
        return QStringLiteral("fail:%1").arg(r.code);
    }
    return r.result ? show(*r.result) : QStringLiteral("none");
}

// Takes a const reference even for a bool, because describe() expects a pointer to a function of
// that form.
QString showBool(const bool& v) {
    return v ? QStringLiteral("true") : QStringLiteral("false");
}
QString showInt(const qint64& v) {
    return QString::number(v);
}
// Keeps the order and gives "[]" for an empty list, which sets an empty result apart from the
// "none" of an absent one.
QString showIds(const QList<qint64>& v) {
    QStringList parts;
    for (qint64 id : v) {
        parts.append(QString::number(id));
    }
    return QLatin1Char('[') + parts.join(QLatin1Char(',')) + QLatin1Char(']');
}
QString showMembers(const QList<InvitePlayer>& v) {
    return QStringLiteral("%1 members").arg(v.size());
}
// Room ids are already texts, so they are joined as they stand; a room that the mapper dropped
// shows up as a missing id.
QString showRooms(const QList<ChatRoom>& v) {
    QStringList ids;
    for (const ChatRoom& room : v) {
        ids.append(room.id);
    }
    return QLatin1Char('[') + ids.join(QLatin1Char(',')) + QLatin1Char(']');
}
QString showJson(const Json& v) {
    return QString::fromStdString(v.dump());
}
QString showLinkable(const QList<LinkableGroup>& v) {
    return QStringLiteral("%1 groups").arg(v.size());
}
QString showSnapshot(const ChatLabelSnapshot& v) {
    return QStringLiteral("%1 labels").arg(v.labels.size());
}
QString showLabel(const ChatLabel& v) {
    return v.name;
}
QString showCommunityDetail(const CommunityDetail& v) {
    return QString::number(v.id);
}

// A text's length, and "…" when it was cut.
QString cutLength(const QString& text) {
    // The mark counts as one character of the size, so a name cut at 100 characters gives "101…",
    // while an uncut text of 100 gives "100".
    return QString::number(text.size()) + (text.endsWith(QChar(0x2026)) ? QStringLiteral("…") : QString());
}

// Ids run upwards from 1000 and are all different, so a shorter list in the answer comes from a
// limit and not from merged duplicates. The id's key is a parameter because communities use "id"
// and sub-groups "groupId".
Json communityObjects(int count, const char* idKey) {
    Json list = Json::array();
    for (int i = 0; i < count; ++i) {
        list.push_back(Json{{idKey, 1000 + i}, {"name", "n"}});
    }
    return list;
}

} // namespace

// The steps build on each other: names, rights and members changed early are read back later, so
// moving a step changes what the following checks must expect.
void TestGroupCommunityRepositories::groupManagementByOwner() {
    Rig rig;
    QVERIFY(rig.signIn(QStringLiteral("ann")));
    GroupRepository repo;

    // Page 1 with two entries out of three members: ann and ben come back, and cid is the reason
    // for a next page.
    const auto members = runTask(repo.fetchGroupMemberList(1, 2, kHikers));
    QVERIFY2(members.success, qPrintable(members.toString()));
    QCOMPARE(itemIds(members), (QList<qint64>{kAnn, kBen}));
    QVERIFY(PagedListResponse<Json>::fromJson(*members.result).hasNextPage);
    const auto firstMember =
        InvitePlayer::fromJson(PagedListResponse<Json>::fromJson(*members.result).items[0]);
    // ann owns the group and comes first; role 2 is how the owner reads on the client.
    QCOMPARE(firstMember.role, 2);

    const auto admins = runTask(repo.fetchGroupAdmins(kHikers));
    QVERIFY(admins.success && admins.result);
    QCOMPARE(admins.result->size(), 1);
    QCOMPARE(admins.result->at(0).id, kBen);

    // The star reads the value of the result, so these lines demand an answer of true and not just
    // a call that succeeded.
    QVERIFY(*runTask(repo.updateMemberMute(kHikers, true, kCid)).result);
    QCOMPARE(*runTask(repo.fetchMutedMemberIds(kHikers)).result, QList<qint64>{kCid});
    QVERIFY(*runTask(repo.updateAnnouncement(QStringLiteral("Meet at 8"), kHikers)).result);
    QVERIFY(*runTask(repo.updateGroupName(kHikers, QStringLiteral("Hill walkers"))).result);
    QVERIFY(*runTask(repo.updatePin(kHikers, true)).result);
    QVERIFY(*runTask(repo.updateMute(kHikers, true)).result);
    QVERIFY(*runTask(repo.updateForbidMemberAddFriend(true, kHikers)).result);
    // No avatar at all is a valid value here, and the call still answers true.
    QVERIFY(*runTask(repo.updateGroupAvatar(std::nullopt, kHikers)).result);
    // The spaces around the nickname are there on purpose: the next read must give "Leader"
    // without them.
    QVERIFY(*runTask(repo.updateGroupNickname(kHikers, QStringLiteral(" Leader "), kAnn)).result);
    QCOMPARE(runTask(repo.fetchMeGroupNickname(kHikers, kAnn)).result->groupNickName,
             std::optional<QString>(QStringLiteral("Leader")));

    // One read back of the settings covers the separate updates above, name, announcement, mute,
    // pin and the friend rule, as the service now holds them.
    const auto setting = runTask(repo.fetchGroupSetting(kHikers));
    QVERIFY(setting.success);
    const Json& s = *setting.result;
    QVERIFY(s["name"] == Json("Hill walkers") && s["announcement"] == Json("Meet at 8"));
    QVERIFY(s["mute"] == Json(true) && s["pin"] == Json(true) && s["forbidMemberAddFriend"] == Json(true));

    // ben was the one administrator of the seed, so taking the right from him must leave an empty
    // list, not an absent result.
    QVERIFY(*runTask(repo.removeGroupAdmin(kHikers, kBen)).result);
    QVERIFY(runTask(repo.fetchGroupAdmins(kHikers)).result->isEmpty());
    // cid is removed and then invited again together with dee, so the invitation covers a former
    // member and a newcomer in one call.
    QVERIFY(*runTask(repo.deleteGroupMember(kHikers, kCid)).result);
    QVERIFY(!rig.state().room(kHikers)->hasMember(kCid));
    QVERIFY(*runTask(repo.inviteGroupMembers(kHikers, {kCid, kDee})).result);
    QVERIFY(rig.state().room(kHikers)->hasMember(kDee));

    // Put straight into the service's store, so that the clear has something to remove; without it
    // the total of 0 below would prove nothing.
    rig.addMessage(true, kBen, kHikers, QStringLiteral("before the clear"));
    const auto cleaned = runTask(repo.cleanGroupMessages(kHikers));
    QCOMPARE(cleaned.result, std::optional<qint64>(1));
    QCOMPARE(PagedListResponse<Json>::fromJson(
                 *runTask(ChatMessageRepository().fetchChatMessages(true, kHikers, 1, 20)).result)
                 .total,
             0);

    // A new group from the creation screen's body, then the groups that can be linked into a community.
    const Json body{
        {"name", "Fresh"}, {"descript", ""}, {"avatarMedia", nullptr}, {"playerIds", {kBen, kCid}}};
    const auto created = runTask(repo.createGroup(body));
    QVERIFY2(created.success && created.result.value_or(0) > 0, qPrintable(created.toString()));
    // The body names only ben and cid; the service adds the signed-in creator and puts her first.
    QCOMPARE(rig.state().room(*created.result)->memberIds, (std::vector<qint64>{kAnn, kBen, kCid}));
    const auto linkable = runTask(repo.fetchLinkableGroups());
    QVERIFY(linkable.success && linkable.result);
    QList<qint64> linkableIds;
    for (const LinkableGroup& group : *linkable.result) {
        linkableIds.append(group.groupId);
    }
    // Only groups that ann owns and that are in no community qualify: 100, 102 and the new one.
    // Group 101 is ben's, and 200 and 201 are already in her community.
    QCOMPARE(linkableIds, (QList<qint64>{kHikers, kAnnsPlain, *created.result}));
}

// The last column is both the expected code and the expected outcome, since 200 means success and
// anything else a refusal.
void TestGroupCommunityRepositories::rightsComeFromTheToken_data() {
    QTest::addColumn<QString>("account");
    QTest::addColumn<int>("call");
    QTest::addColumn<qint64>("code");
    // call: 0 rename, 1 remove an administrator, 2 mute cid, 3 mute the owner, 4 member list, 5 disband
    // naming the owner in "PlayerId", 6 leave (delete oneself), 7 create a group without the right
    QTest::newRow("member renames") << QStringLiteral("cid") << 0 << qint64(403);
    QTest::newRow("administrator renames") << QStringLiteral("ben") << 0 << qint64(200);
    QTest::newRow("administrator removes an administrator") << QStringLiteral("ben") << 1 << qint64(403);
    QTest::newRow("administrator mutes a member") << QStringLiteral("ben") << 2 << qint64(200);
    // Same caller and same call as the row above with another target: an administrator's right to
    // mute ends at the owner.
    QTest::newRow("administrator mutes the owner") << QStringLiteral("ben") << 3 << qint64(403);
    QTest::newRow("non-member lists members") << QStringLiteral("dee") << 4 << qint64(403);
    // The request carries ann's id, but the token is cid's. A refusal here shows that the service
    // does not take the caller's identity from the body.
    QTest::newRow("member disbands in the owner's name") << QStringLiteral("cid") << 5 << qint64(403);
    // Leaving is the same call as removing a member, aimed at oneself, and for the owner it is
    // refused.
    QTest::newRow("owner cannot leave") << QStringLiteral("ann") << 6 << qint64(403);
    QTest::newRow("member leaves") << QStringLiteral("cid") << 6 << qint64(200);
    QTest::newRow("create without the right") << QStringLiteral("ben") << 7 << qint64(403);
}

// Makes one call per row as the row's user, then compares code and success. For refusals it also
// reads the group from the service's state, since a 403 alone would not show that nothing was
// changed.
void TestGroupCommunityRepositories::rightsComeFromTheToken() {
    QFETCH(QString, account);
    QFETCH(int, call);
    QFETCH(qint64, code);
    Rig rig;
    QVERIFY(rig.signIn(account));
    // Used by the leave rows, where the member to delete is whoever is signed in.
    const qint64 self = rig.state().userByAccount(account)->id;
    GroupRepository repo;
    qint64 got = 0;
    bool success = false;
    // The calls return responses with different result types, so a generic lambda copies out the
    // two fields that they share.
    auto take = [&](const auto& r) {
        got = r.code;
        success = r.success;
    };
    switch (call) {
    case 0:
        take(runTask(repo.updateGroupName(kHikers, QStringLiteral("Taken"))));
        break;
    case 1:
        take(runTask(repo.removeGroupAdmin(kHikers, kBen)));
        break;
    case 2:
        take(runTask(repo.updateMemberMute(kHikers, true, kCid)));
        break;
    case 3:
        take(runTask(repo.updateMemberMute(kHikers, true, kAnn)));
        break;
    case 4:
        take(runTask(repo.fetchGroupMemberList(1, 20, kHikers)));
        break;
    case 5:
        take(runTask(repo.disbandGroup(kHikers, kAnn)));
        break;
    case 6:
        take(runTask(repo.deleteGroupMember(kHikers, self)));
        break;
    default:
        take(runTask(repo.createGroup(
            Json{{"name", "x"}, {"descript", ""}, {"avatarMedia", nullptr}, {"playerIds", Json::array()}})));
        break;
    }
    QCOMPARE(got, code);
    // Code and success flag are separate fields, and a mapper that set one without the other would
    // be caught here.
    QCOMPARE(success, code == 200);
    // A refused call changes nothing.
    if (code != 200) {
        // Compares with the seed: name "Hikers", ben as administrator, nobody muted, three
        // members. A new call in the table that is refused must leave these alone, or needs its
        // own check.
        const localsvc::StoredRoom* hikers = rig.state().room(kHikers);
        QCOMPARE(hikers->name, QStringLiteral("Hikers"));
        QVERIFY(hikers->adminIds.contains(kBen));
        QVERIFY(hikers->mutedMemberIds.isEmpty());
        QVERIFY(!hikers->disbanded);
        QCOMPARE(hikers->memberIds.size(), size_t(3));
    }
}

void TestGroupCommunityRepositories::setGroupAdminsSendsOneArray() {
    Rig rig;
    QVERIFY(rig.signIn(QStringLiteral("ann")));
    GroupRepository repo;
    // dee starts outside the group, so she joins first; with cid that gives two members who are
    // not yet administrators.
    QVERIFY(*runTask(repo.inviteGroupMembers(kHikers, {kDee})).result);

    // Two members in one call: the service takes the array whole.
    const auto both = runTask(repo.setGroupAdmins({{kHikers, kCid}, {kHikers, kDee}}));
    QVERIFY2(both.success && *both.result, qPrintable(both.toString()));
    // ben is still there although the call did not name him: the entries are added to the
    // administrators and do not replace them.
    QCOMPARE(rig.state().room(kHikers)->adminIds, (QSet<qint64>{kBen, kCid, kDee}));

    // One entry for a group ann does not own: the whole array is refused and nothing changes.
    QVERIFY(*runTask(repo.removeGroupAdmin(kHikers, kDee)).result);
    // The first entry is one ann may make, the second is not. Placing the valid one first shows
    // that the service checks the whole array before it applies any of it.
    const auto mixed = runTask(repo.setGroupAdmins({{kHikers, kDee}, {kBensGroup, kBen}}));
    QVERIFY(!mixed.success);
    QCOMPARE(mixed.code, 403);
    QVERIFY(!rig.state().room(kHikers)->adminIds.contains(kDee));
    // An empty array is an error with code 400, not a success that does nothing.
    QCOMPARE(runTask(repo.setGroupAdmins({})).code, 400);
}

// Walks through three answers to the same call: a real refusal, a refusal with a result in it, and
// an accepted invitation.
void TestGroupCommunityRepositories::invitationRefusedIsFailure() {
    Rig rig;
    QVERIFY(rig.signIn(QStringLiteral("dee")));
    GroupRepository repo;
    // dee is not in the group: the service refuses, and "always true" does not make it an invitation.
    const auto refused = runTask(repo.inviteGroupMembers(kHikers, {kDee}));
    QVERIFY(!refused.success);
    QCOMPARE(refused.code, 403);
    QVERIFY(!refused.result);
    QVERIFY(!rig.state().room(kHikers)->hasMember(kDee));

    // A refusal that still carries a result reads as no invitation either.
    const Json body{{"code", 403}, {"message", "refused"}, {"result", false}, {"success", false}};
    // Status 200 around a body that says 403, so the refusal can only be seen in the body. The 1
    // limits the forced reply to a single request, and ann's invitation to the same path below
    // reaches the service again.
    rig.service.knobs().forceStatus(route(QStringLiteral("/group/invite-group-member")), 200, 1, body);
    const auto forced = runTask(repo.inviteGroupMembers(kHikers, {kDee}));
    QVERIFY(!forced.success);
    QVERIFY(!forced.result);

    // Any result of an accepted invitation is true: the service answers with the ids it added.
    QVERIFY(rig.signIn(QStringLiteral("ann")));
    const auto accepted = runTask(repo.inviteGroupMembers(kHikers, {kDee}));
    QVERIFY(accepted.success);
    // The result type is a bool although the service sends ids, so the ids it added cannot be
    // learned from this answer.
    QCOMPARE(accepted.result, std::optional<bool>(true));
}

// Follows one group through its join codes: issued, used, used again, reset, expired, and at the
// end the group itself disbanded. Who is a member at each point matters to the later checks.
void TestGroupCommunityRepositories::joinByQrCodeAndDisband() {
    Rig rig;
    QVERIFY(rig.signIn(QStringLiteral("ann")));
    GroupRepository repo;
    const auto code = runTask(repo.fetchJoinQrCodeToken(kHikers));
    QVERIFY2(code.success, qPrintable(code.toString()));
    const QString qrUrl = QString::fromStdString((*code.result)["qrUrl"].get<std::string>());
    // The link is a path without a host, and the token is a query item of it, so it is taken out
    // with the URL classes and not by cutting the text.
    QVERIFY2(qrUrl.startsWith(QStringLiteral("/group/join_group?token=")), qPrintable(qrUrl));
    const QString first = QUrlQuery(QUrl(qrUrl).query()).queryItemValue(QStringLiteral("token"));
    QVERIFY(!first.isEmpty());
    // A group whose code was never reset starts at revision 0, and a code lives 30 minutes unless
    // a knob changes that.
    QVERIFY((*code.result)["revSeq"] == Json(0));
    QVERIFY((*code.result)["expiredMinutes"] == Json(30));
    QCOMPARE(rig.count(QStringLiteral("/group/join-qrcode-token")), 1);

    QVERIFY(rig.signIn(QStringLiteral("dee")));
    const auto joined = runTask(repo.scanJoinGroup(first));
    QVERIFY(joined.success);
    QVERIFY((*joined.result)["groupId"] == Json(kHikers));
    QVERIFY((*joined.result)["alreadyIn"] == Json(false));
    QVERIFY(rig.state().room(kHikers)->hasMember(kDee));
    // The same code works again for someone already in the group; the answer is a success that
    // says so, not an error.
    QVERIFY((*runTask(repo.scanJoinGroup(first)).result)["alreadyIn"] == Json(true));

    // A reset makes the old code useless and raises the revision.
    QVERIFY(rig.signIn(QStringLiteral("ann")));
    QVERIFY(*runTask(repo.resetJoinQrCode(kHikers)).result);
    QVERIFY((*runTask(repo.fetchJoinQrCodeToken(kHikers)).result)["revSeq"] == Json(1));
    QVERIFY(rig.signIn(QStringLiteral("cid")));
    // cid leaves so that someone outside the group can try the old code; a member might be
    // answered with "already in" instead.
    QVERIFY(*runTask(repo.deleteGroupMember(kHikers, kCid)).result);
    QCOMPARE(runTask(repo.scanJoinGroup(first)).code, 404);

    // A code past its lifetime is refused with the service's message.
    rig.service.knobs().setJoinCodeMinutes(0);
    QVERIFY(rig.signIn(QStringLiteral("ann")));
    // With a lifetime of 0 minutes the code is past its end as soon as it is issued, so the test
    // need not wait.
    const auto expiring = runTask(repo.fetchJoinQrCodeToken(kHikers));
    QVERIFY((*expiring.result)["expiredMinutes"] == Json(0));
    const QString stale =
        QUrlQuery(QUrl(QString::fromStdString((*expiring.result)["qrUrl"].get<std::string>())).query())
            .queryItemValue(QStringLiteral("token"));
    QVERIFY(rig.signIn(QStringLiteral("cid")));
    const auto expired = runTask(repo.scanJoinGroup(stale));
    // 410 for an expired code against 404 for one that a reset replaced: the client can tell the
    // two apart.
    QCOMPARE(expired.code, 410);
    QCOMPARE(expired.message, QStringLiteral("二维码已过期"));
    // Puts the service back to its normal behaviour before the disband that follows.
    rig.service.knobs().clear();

    QVERIFY(rig.signIn(QStringLiteral("ann")));
    const auto disbanded = runTask(repo.disbandGroup(kHikers, kAnn));
    QVERIFY(disbanded.success && disbanded.result);
    // The disband also clears the messages, and the revision of that clear comes back with it, 1
    // for the first.
    QCOMPARE(disbanded.result->messageClearRev, 1);
    // cid left above and dee came in by the code, which is why the list differs from the seed's
    // ann, ben and cid.
    QCOMPARE(disbanded.result->memberIds, (QList<qint64>{kAnn, kBen, kDee}));
    // Gone for every later call, and from the room list.
    QCOMPARE(runTask(repo.fetchGroupSetting(kHikers)).code, 404);
    // A room is matched by type and id together, the id compared as text because that is how the
    // client holds it.
    const auto rooms = runTask(ChatRepository().fetchChatRooms());
    for (const ChatRoom& room : *rooms.result) {
        QVERIFY(!(room.type == ChatType::group && room.id == QString::number(kHikers)));
    }
}

// Each row forces one "result" into an otherwise successful reply and names the text the mapper's
// answer must give. Operations differ in how they treat odd values, so a mapper shared between two
// of them has to satisfy the rows of both.
void TestGroupCommunityRepositories::resultMappers_data() {
    QTest::addColumn<int>("call");
    QTest::addColumn<QString>("result"); // the forced "result" as JSON text; empty: no "result" key
    QTest::addColumn<QString>("expected");
    // 0 deleteGroupMember, 1 fetchMutedMemberIds, 2 fetchGroupAdmins, 3 createGroup, 4 cleanGroupMessages,
    // 5 updateDirectPin, 6 cleanFriendMessages, 7 fetchChatRooms, 8 fetchChatMessages, 9 fetchLinkableGroups,
    // 10 label snapshot, 11 createLabel, 12 fetchCommunityDetail, 13 fetchMeGroupNickname
    QTest::newRow("group boolean TRUE") << 0 << "\"TRUE\""
                                        << "true";
    // The text "TRUE" counts as true in any case of letters shown here, but the number 1 does not.
    QTest::newRow("group boolean 1") << 0 << "1"
                                     << "false";
    // No "result" key gives a success without a value, which is not the same as false.
    QTest::newRow("group boolean absent") << 0 << ""
                                          << "none";
    // A number in a text is read, so "4" stays; "x", 0 and -2 are dropped, as no id is below 1;
    // 5.7 loses its fraction and becomes 5.
    QTest::newRow("muted ids") << 1 << "[3, \"4\", \"x\", 0, -2, 5.7]"
                               << "[3,4,5]";
    QTest::newRow("admins null") << 2 << "null"
                                 << "none";
    // A result of the wrong shape becomes an empty list, while the null of the row above stays
    // absent.
    QTest::newRow("admins object") << 2 << "{\"a\": 1}"
                                   << "0 members";
    QTest::newRow("new group id as text") << 3 << "\"128\""
                                          << "128";
    // An object holds no id and reads as 0, which callers take as no group created, as their check
    // for a value above 0 shows.
    QTest::newRow("new group id as object") << 3 << "{}"
                                            << "0";
    QTest::newRow("group clear false") << 4 << "false"
                                       << "0";
    QTest::newRow("direct pin 1") << 5 << "1"
                                  << "false";
    // Stricter than the group boolean: for the direct pin even the text "true" is false.
    QTest::newRow("direct pin text true") << 5 << "\"true\""
                                          << "false";
    QTest::newRow("direct clear text") << 6 << "\"17\""
                                       << "17";
    // A bare true counts as 1 and a false, in the group clear above, as 0; texts with digits are
    // read as numbers.
    QTest::newRow("direct clear true") << 6 << "true"
                                       << "1";
    QTest::newRow("direct clear object") << 6 << "{}"
                                         << "0";
    QTest::newRow("rooms as object") << 7 << "{\"id\": 1}"
                                     << "[]";
    // One bad entry costs only itself: the text is skipped and room 5 stays.
    QTest::newRow("rooms with a text entry") << 7 << "[\"x\", {\"id\": 5, \"name\": \"n\"}]"
                                             << "[5]";
    // The reply itself says code 200, so the -1 is set on the client when the page cannot be read.
    QTest::newRow("message page as list") << 8 << "[]"
                                          << "fail:-1";
    // The opposite of the room list: a single entry that is not a map fails the whole answer,
    // although the first entry is sound.
    QTest::newRow("linkable with a non-map") << 9 << "[{\"groupId\": 1}, 2]"
                                             << "fail:-1";
    QTest::newRow("snapshot as list") << 10 << "[]"
                                      << "0 labels";
    // For a label and a community detail the wrong shape gives a success without a result, so
    // callers must check the result as well as the success flag.
    QTest::newRow("label not a map") << 11 << "true"
                                     << "none";
    QTest::newRow("detail not a map") << 12 << "[1]"
                                      << "none";
    // The nickname, in contrast, turns the wrong shape into a failure.
    QTest::newRow("nickname not a map") << 13 << "\"me\""
                                        << "fail:-1";
}

void TestGroupCommunityRepositories::resultMappers() {
    QFETCH(int, call);
    QFETCH(QString, result);
    QFETCH(QString, expected);
    // Indexed by the row's call number, so its order must match the switch below and the numbers
    // in the data function. A path in the wrong place would force a reply that the call never asks
    // for.
    static const char* const paths[] = {"/group/delete-group-member",  "/group/muted-member-ids",
                                        "/group/get-group-admin",      "/group/create-group",
                                        "/group/clean-group-messages", "/chat/update-pin",
                                        "/chat/clean-friend-message",  "/chat/chat-room",
                                        "/chat/firend-chat-message",   "/group/linkable-groups",
                                        "/ChatLabel/snapshot",         "/ChatLabel/create",
                                        "/Community/detail",           "/group/me-group-nickname"};
    Rig rig;
    QVERIFY(rig.signIn(QStringLiteral("ann")));
    Json body{{"code", 200}, {"message", "success"}};
    // An empty column leaves the key out altogether; the text "null" puts the key in with a null
    // value. Both cases have rows of their own.
    if (!result.isEmpty()) {
        body["result"] = Json::parse(result.toStdString());
    }
    body["success"] = true;
    rig.service.knobs().forceStatus(route(QLatin1String(paths[call])), 200, 1, body);

    QString got;
    GroupRepository groups;
    ChatRepository chats;
    switch (call) {
    case 0:
        got = describe(runTask(groups.deleteGroupMember(kHikers, kCid)), &showBool);
        break;
    case 1:
        got = describe(runTask(groups.fetchMutedMemberIds(kHikers)), &showIds);
        break;
    case 2:
        got = describe(runTask(groups.fetchGroupAdmins(kHikers)), &showMembers);
        break;
    case 3:
        // The body can be empty because the forced reply answers before the service would look at
        // it.
        got = describe(runTask(groups.createGroup(Json::object())), &showInt);
        break;
    case 4:
        got = describe(runTask(groups.cleanGroupMessages(kHikers)), &showInt);
        break;
    case 5:
        got = describe(runTask(chats.updateDirectPin(kBen, true, kAnn)), &showBool);
        break;
    case 6:
        got = describe(runTask(chats.cleanFriendMessages(kBen, kAnn)), &showInt);
        break;
    case 7:
        got = describe(runTask(chats.fetchChatRooms()), &showRooms);
        break;
    case 8:
        got = describe(runTask(ChatMessageRepository().fetchChatMessages(false, kBen, 1, 20)), &showJson);
        break;
    case 9:
        got = describe(runTask(groups.fetchLinkableGroups()), &showLinkable);
        break;
    case 10:
        got = describe(runTask(ChatLabelRepository().fetchSnapshot()), &showSnapshot);
        break;
    case 11:
        got = describe(runTask(ChatLabelRepository().createLabel(QStringLiteral("x"))), &showLabel);
        break;
    case 12:
        got = describe(runTask(CommunityRepository().fetchCommunityDetail(kAnnsCommunity)),
                       &showCommunityDetail);
        break;
    // Only the outcome is compared here, since the one row for this call expects a failure and
    // needs no show function.
    default: {
        const auto r = runTask(groups.fetchMeGroupNickname(kHikers, kAnn));
        got = r.success ? QStringLiteral("ok") : QStringLiteral("fail:%1").arg(r.code);
        break;
    }
    }
    QCOMPARE(got, expected);
    // The forced reply was the one answer: nothing reached the real handler.
    QCOMPARE(rig.count(QLatin1String(paths[call])), 1);
}

// Checks that what the repository answers is also what it caches, under the id of the signed-in
// user, and that joining a sub-group or having no stored user changes that.
void TestGroupCommunityRepositories::communityListDetailAndCache() {
    Rig rig;
    QVERIFY(rig.signIn(QStringLiteral("ann")));
    CommunityRepository repo;
    CommunityCacheService& cache = CommunityCacheService::instance();

    const auto list = runTask(repo.fetchCommunityList());
    QVERIFY2(list.success && list.result, qPrintable(list.message));
    QCOMPARE(list.result->size(), 2);
    QCOMPARE(list.result->at(0).id, kAnnsCommunity);
    // Her community has two rooms, channel 200 and sub-group 201; the channel is not counted.
    QCOMPARE(list.result->at(0).subGroupCount, 1);
    // The same role number as the owner of a group.
    QCOMPARE(list.result->at(0).myRole, 2);
    // The fetch itself filled the cache, and the stored list must equal the answer field by field.
    QCOMPARE(runTask(cache.readList(kAnn)), std::optional<QList<CommunitySummary>>(*list.result));

    const auto detail = runTask(repo.fetchCommunityDetail(kAnnsCommunity));
    QVERIFY(detail.success && detail.result);
    // The community's channel is given apart from the sub-groups, which is why only 201 is in the
    // joined list.
    QCOMPARE(detail.result->announcement.groupId, 200);
    QCOMPARE(detail.result->joinedSubGroups.size(), 1);
    QCOMPARE(detail.result->ownerId, kAnn);
    QVERIFY(detail.result->isCommunityAdmin);
    QCOMPARE(runTask(cache.readDetail(kAnn, kAnnsCommunity)), std::optional<CommunityDetail>(*detail.result));

    // As ben, the sub-group is one he has not joined; joining drops his cached detail.
    QVERIFY(rig.signIn(QStringLiteral("ben")));
    // The same community seen by another member: ben is in channel 200 but not in 201, so the
    // service places the sub-group in the other list.
    const auto bens = runTask(repo.fetchCommunityDetail(kAnnsCommunity));
    QCOMPARE(bens.result->unjoinedSubGroups.size(), 1);
    QVERIFY(!bens.result->isCommunityAdmin);
    // Makes sure there is a copy to lose; otherwise its absence after the join would prove
    // nothing.
    QVERIFY(runTask(cache.readDetail(kBen, kAnnsCommunity)));
    const auto joined = runTask(repo.joinSubGroup(kAnnsCommunity, 201));
    QVERIFY(joined.success && *joined.result);
    QVERIFY(!runTask(cache.readDetail(kBen, kAnnsCommunity)));
    // A new fetch goes to the service and now shows the sub-group as joined.
    QCOMPARE(runTask(repo.fetchCommunityDetail(kAnnsCommunity)).result->joinedSubGroups.size(), 1);

    // With no stored user, the list comes back and nothing is cached.
    runTask(cache.invalidateAllForUser(kBen));
    // The user is held both in the notifier and in the preferences, so both are emptied. The token
    // stays, which is why the list call below still succeeds.
    StorageProvider::playerInfoNotifier().setValue(std::nullopt);
    rig.prefs().remove(QString::fromLatin1(StorageProvider::userInfoKey));
    const auto anonymous = runTask(repo.fetchCommunityList());
    QVERIFY(anonymous.success && anonymous.result);
    QVERIFY(!runTask(cache.readList(kBen)));
}

// Records both counters in one list of events, so that not only their values but also their order
// is checked. The numbers run on through the whole test, and clearing the events does not reset
// them.
void TestGroupCommunityRepositories::communityChangesRaiseCounters() {
    Rig rig;
    QVERIFY(rig.signIn(QStringLiteral("ann")));
    CommunityRepository repo;
    CommunityCacheService& cache = CommunityCacheService::instance();
    QStringList events;
    QObject scope; // the connections end with the test; the counters live on
    // The check inside the listener runs at the moment of the signal. A failed QVERIFY there
    // leaves only the lambda, but the test is still reported as failed.
    QObject::connect(&CommunityRepository::revisions(), &CommunityRevisions::listRevisionChanged, &scope,
                     [&events](int revision) {
                         // Listeners run after the cache was dropped: a reload finds no stale copy.
                         events.append(QStringLiteral("list %1").arg(revision));
                         QVERIFY(!runTask(CommunityCacheService::instance().readList(kAnn)));
                     });
    QObject::connect(&CommunityRepository::revisions(), &CommunityRevisions::detailRevisionChanged, &scope,
                     [&events](int revision) { events.append(QStringLiteral("detail %1").arg(revision)); });

    const auto created =
        runTask(repo.createCommunity(QStringLiteral("New"), QStringLiteral("d"), std::nullopt));
    QVERIFY2(created.success && created.result.value_or(0) > 0, qPrintable(created.toString()));
    // The Rig set the counters back, so the first change is number 1; a new community has no
    // detail to refresh and raises only the list.
    QCOMPARE(events, QStringList{QStringLiteral("list 1")});
    QCOMPARE(CommunityRepository::pendingRemovedCommunityId(), std::nullopt);

    // Fills both caches again, so that the update has copies to drop.
    runTask(repo.fetchCommunityList());
    runTask(repo.fetchCommunityDetail(kAnnsCommunity));
    events.clear();
    const auto updated =
        runTask(repo.updateCommunity(kAnnsCommunity, QStringLiteral("Renamed"), QString(), std::nullopt));
    QVERIFY(updated.success && *updated.result);
    // An edit shows in the list and in the detail, so both counters move, the list first.
    QCOMPARE(events, (QStringList{QStringLiteral("list 2"), QStringLiteral("detail 1")}));
    // Tells a listener of the detail counter which community to reload, since the signal itself
    // carries only a number.
    QCOMPARE(CommunityRepository::pendingChangedCommunityId(), std::optional<qint64>(kAnnsCommunity));
    QVERIFY(!runTask(cache.readDetail(kAnn, kAnnsCommunity)));

    // A sub-group drops both caches and moves no counter.
    runTask(repo.fetchCommunityList());
    runTask(repo.fetchCommunityDetail(kAnnsCommunity));
    events.clear();
    const auto sub = runTask(
        repo.createSubGroup(kAnnsCommunity, QStringLiteral("Sub 2"), QString(), std::nullopt, {kBen}));
    QVERIFY(sub.success && sub.result.value_or(0) > 0);
    QVERIFY(events.isEmpty());
    QVERIFY(!runTask(cache.readList(kAnn)));
    QVERIFY(!runTask(cache.readDetail(kAnn, kAnnsCommunity)));

    // Linking nothing new changes nothing locally; linking a plain group moves both counters.
    runTask(repo.fetchCommunityDetail(kAnnsCommunity));
    // Sub-group 201 is in the community already, so the service links 0 groups, and the cached
    // detail stays valid and is kept.
    const auto none = runTask(repo.linkSubGroups(kAnnsCommunity, {201}));
    QCOMPARE(none.result, std::optional<qint64>(0));
    QVERIFY(events.isEmpty());
    QVERIFY(runTask(cache.readDetail(kAnn, kAnnsCommunity)));
    const auto linked = runTask(repo.linkSubGroups(kAnnsCommunity, {kAnnsPlain}));
    QCOMPARE(linked.result, std::optional<qint64>(1));
    // Here the detail counter moves before the list counter, the other way round from the edit
    // above.
    QCOMPARE(events, (QStringList{QStringLiteral("detail 2"), QStringLiteral("list 3")}));
    // Read from the service's state: the plain group now belongs to the community.
    QCOMPARE(rig.state().room(kAnnsPlain)->communityId, kAnnsCommunity);

    // notifyDetailChanged ignores ids below 1.
    CommunityRepository::notifyDetailChanged(0);
    // Still 2 from the linking, so the call with 0 moved nothing.
    QCOMPARE(CommunityRepository::detailRevision(), 2);
}

// Leaving and disbanding each change several things on the client, caches, counter and pending id,
// and a listener must still be told just once.
void TestGroupCommunityRepositories::leaveAndDisbandRaiseListRevisionOnce() {
    Rig rig;
    QVERIFY(rig.signIn(QStringLiteral("ann")));
    CommunityRepository repo;
    CommunityCacheService& cache = CommunityCacheService::instance();
    // The spy counts signals, while listRevision() gives the counter's value; both are checked, as
    // a double raise would show in either.
    QSignalSpy listChanges(&CommunityRepository::revisions(), &CommunityRevisions::listRevisionChanged);

    // Both copies are loaded first, so that their absence after leaving is the work of the leave.
    runTask(repo.fetchCommunityList());
    runTask(repo.fetchCommunityDetail(kBensCommunity));
    const auto left = runTask(repo.leaveCommunity(kBensCommunity));
    QVERIFY2(left.success && *left.result, qPrintable(left.toString()));
    QCOMPARE(listChanges.count(), 1);
    QCOMPARE(CommunityRepository::listRevision(), 1);
    // Names the community that went, so that a listener of the list counter can tell a removal
    // from an ordinary change.
    QCOMPARE(CommunityRepository::pendingRemovedCommunityId(), std::optional<qint64>(kBensCommunity));
    QVERIFY(!runTask(cache.readList(kAnn)));
    QVERIFY(!runTask(cache.readDetail(kAnn, kBensCommunity)));
    QVERIFY(!rig.state().community(kBensCommunity)->hasMember(kAnn));
    // Leaving the community also takes her out of its channel.
    QVERIFY(!rig.state().room(210)->hasMember(kAnn));

    // A later plain list change sets the pending id back to none.
    runTask(repo.createCommunity(QStringLiteral("Another"), QString(), std::nullopt));
    QCOMPARE(CommunityRepository::pendingRemovedCommunityId(), std::nullopt);
    listChanges.clear();

    runTask(repo.fetchCommunityDetail(kAnnsCommunity));
    const auto disbanded = runTask(repo.disbandCommunity(kAnnsCommunity));
    QVERIFY2(disbanded.success && disbanded.result, qPrintable(disbanded.message));
    QCOMPARE(disbanded.result->communityId, kAnnsCommunity);
    QCOMPARE(disbanded.result->groupIds, (QList<qint64>{200, 201}));
    // Each room of the community gets its own clear revision, 1 for a first clear, keyed by the
    // room's id.
    QCOMPARE(disbanded.result->groupClearRevs, (QMap<qint64, qint64>{{200, 1}, {201, 1}}));
    QCOMPARE(disbanded.result->memberIds, (QList<qint64>{kAnn, kBen}));
    QCOMPARE(listChanges.count(), 1);
    QCOMPARE(CommunityRepository::pendingRemovedCommunityId(), std::optional<qint64>(kAnnsCommunity));
    QVERIFY(!runTask(cache.readDetail(kAnn, kAnnsCommunity)));

    // A disband the service refuses, or one whose result names no community, moves nothing.
    listChanges.clear();
    // Disbanding twice is refused with 404, because the community is gone after the first call.
    QCOMPARE(runTask(repo.disbandCommunity(kAnnsCommunity)).code, 404);
    // The reply is a success, but its community id is 0. The call still reports success while
    // caches and counter are left alone, as there is no community to remove.
    rig.service.knobs().forceStatus(
        route(QStringLiteral("/Community/disband")), 200, 1,
        Json{{"code", 200}, {"message", "ok"}, {"result", {{"communityId", 0}}}, {"success", true}});
    QVERIFY(runTask(repo.disbandCommunity(kAnnsCommunity)).success);
    // The spy was cleared before both calls, so the 0 covers the refused one and the forced one
    // together.
    QCOMPARE(listChanges.count(), 0);

    // notifyCommunityRemoved: the caches go and the counter moves once, with the id.
    runTask(repo.fetchCommunityList());
    // Sends no request and needs no repository object: it applies to the client the effects of a
    // removal that happened elsewhere.
    CommunityRepository::notifyCommunityRemoved(kBensCommunity);
    QCOMPARE(listChanges.count(), 1);
    QCOMPARE(CommunityRepository::pendingRemovedCommunityId(), std::optional<qint64>(kBensCommunity));
    QVERIFY(!runTask(cache.readList(kAnn)));
}

// Tries the community calls as an outsider, as a plain member and as someone who has already left.
// Both spies stay connected throughout, so their counts are totals for the whole test.
void TestGroupCommunityRepositories::nonMemberCommunityCallsAreRefused() {
    Rig rig;
    QVERIFY(rig.signIn(QStringLiteral("dee")));
    CommunityRepository repo;
    QSignalSpy listChanges(&CommunityRepository::revisions(), &CommunityRevisions::listRevisionChanged);
    QSignalSpy detailChanges(&CommunityRepository::revisions(), &CommunityRevisions::detailRevisionChanged);

    const auto detail = runTask(repo.fetchCommunityDetail(kAnnsCommunity));
    QVERIFY(!detail.success);
    QCOMPARE(detail.code, 403);
    // A refused detail must not leave an entry in the cache.
    QVERIFY(!runTask(CommunityCacheService::instance().readDetail(kDee, kAnnsCommunity)));
    QCOMPARE(runTask(repo.leaveCommunity(kAnnsCommunity)).code, 403);
    QCOMPARE(runTask(repo.joinSubGroup(kAnnsCommunity, 201)).code, 403);
    QCOMPARE(
        runTask(repo.updateCommunity(kAnnsCommunity, QStringLiteral("Mine"), QString(), std::nullopt)).code,
        403);
    QCOMPARE(runTask(repo.disbandCommunity(kAnnsCommunity)).code, 403);
    QCOMPARE(runTask(repo.linkSubGroups(kAnnsCommunity, {kAnnsPlain})).code, 403);
    // The list is no refusal: an outsider gets a successful answer with nothing in it.
    QVERIFY(runTask(repo.fetchCommunityList()).result->isEmpty());
    // None of the refused calls above may make the client reload.
    QCOMPARE(listChanges.count(), 0);
    QCOMPARE(detailChanges.count(), 0);
    QCOMPARE(rig.state().community(kAnnsCommunity)->name, QStringLiteral("Ann's community"));

    // A member who is not an administrator may not edit; one who left may leave again (the hub went first).
    QVERIFY(rig.signIn(QStringLiteral("ben")));
    // Being a member is not enough to edit; ben gets the same 403 as the outsider.
    QCOMPARE(
        runTask(repo.updateCommunity(kAnnsCommunity, QStringLiteral("Mine"), QString(), std::nullopt)).code,
        403);
    QVERIFY(rig.signIn(QStringLiteral("ann")));
    // Changes the service's state by hand to the point where ann is already recorded as a former
    // member while her client has yet to send its own leave.
    rig.state().community(kBensCommunity)->memberIds = {kBen};
    rig.state().community(kBensCommunity)->formerMemberIds.insert(kAnn);
    QVERIFY(runTask(repo.leaveCommunity(kBensCommunity)).success);
    // The one signal is from the leave just made, as the count was still 0 after the refusals.
    QCOMPARE(listChanges.count(), 1);
}

void TestGroupCommunityRepositories::hostileCommunityRepliesAreBounded_data() {
    QTest::addColumn<int>("reply");
    QTest::addColumn<QString>("expected");
    // The list keeps 500 communities, a community 1,000 groups in each of its lists; names are cut at 100
    // characters and descriptions at 5,000, in the answer and in the cache alike.
    QTest::newRow("2,000 communities") << 0 << "500 cached 500";
    // Two separate limits of 1,000: 3,000 joined and 1,500 unjoined groups give 1,000 each. The
    // last number is the joined list read back from the cache.
    QTest::newRow("3,000 sub-groups") << 1 << "1000 1000 cached 1000";
    // The description goes from 1,100,000 characters to 5,000 plus the mark.
    QTest::newRow("long name and 1.1 MB description") << 2 << "101… 5001… cached 101…";
    // In order: the community's name and description, then the sub-group's name and latest
    // message. The message has a limit of its own, 300 characters.
    QTest::newRow("detail and sub-group texts") << 3 << "101… 5001… 101… 301… cached 101…";
}

// Forces one oversized reply per row and writes what was kept as a line of sizes, first from the
// answer and then from the cache, so that a limit applied in only one of the two is noticed.
void TestGroupCommunityRepositories::hostileCommunityRepliesAreBounded() {
    QFETCH(int, reply);
    QFETCH(QString, expected);
    Rig rig;
    QVERIFY(rig.signIn(QStringLiteral("ann")));
    CommunityRepository repo;
    CommunityCacheService& cache = CommunityCacheService::instance();
    // Far above each limit; the same text also serves as the sub-group's latest message.
    const std::string name(200'000, 'n');
    const std::string description(1'100'000, 'd');
    Json result;
    switch (reply) {
    case 0:
        result = communityObjects(2000, "id");
        break;
    case 1:
        result = Json{{"id", kAnnsCommunity},
                      {"joinedSubGroups", communityObjects(3000, "groupId")},
                      {"unjoinedSubGroups", communityObjects(1500, "groupId")}};
        break;
    case 2:
        result = Json::array({Json{{"id", kAnnsCommunity}, {"name", name}, {"descript", description}}});
        break;
    default:
        result = Json{{"id", kAnnsCommunity},
                      {"name", name},
                      {"descript", description},
                      {"joinedSubGroups",
                       Json::array({Json{{"groupId", 201}, {"name", name}, {"latestMessage", name}}})}};
        break;
    }
    // Rows 0 and 2 are answers to the list call, 1 and 3 to the detail call. This picks the path
    // to force as well as the call and the cache entry to read.
    const bool list = reply == 0 || reply == 2;
    rig.service.knobs().forceStatus(
        route(list ? QStringLiteral("/Community/list") : QStringLiteral("/Community/detail")), 200, 1,
        Json{{"code", 200}, {"success", true}, {"result", std::move(result)}});
    QStringList kept;
    if (list) {
        const auto answer = runTask(repo.fetchCommunityList());
        QVERIFY(answer.success && answer.result);
        // Read under ann's id, as the repository stores it for the signed-in user.
        const auto cached = runTask(cache.readList(kAnn));
        QVERIFY(cached);
        if (reply == 0) {
            kept << QString::number(answer.result->size()) << QStringLiteral("cached")
                 << QString::number(cached->size());
        } else {
            kept << cutLength(answer.result->first().name) << cutLength(answer.result->first().descript)
                 << QStringLiteral("cached") << cutLength(cached->first().name);
        }
    } else {
        const auto answer = runTask(repo.fetchCommunityDetail(kAnnsCommunity));
        QVERIFY(answer.success && answer.result);
        const auto cached = runTask(cache.readDetail(kAnn, kAnnsCommunity));
        QVERIFY(cached);
        if (reply == 1) {
            kept << QString::number(answer.result->joinedSubGroups.size())
                 << QString::number(answer.result->unjoinedSubGroups.size()) << QStringLiteral("cached")
                 << QString::number(cached->joinedSubGroups.size());
        } else {
            // A reference into the answer, valid as long as the answer is in scope.
            const CommunitySubGroup& group = answer.result->joinedSubGroups.first();
            kept << cutLength(answer.result->name) << cutLength(answer.result->descript)
                 << cutLength(group.name) << cutLength(group.latestMessage) << QStringLiteral("cached")
                 << cutLength(cached->name);
        }
    }
    // Joined with single spaces, so the columns of the data function must be spaced in the same
    // way.
    QCOMPARE(kept.join(u' '), expected);
}

PELORA_TEST_GUILESS_MAIN(TestGroupCommunityRepositories)
#include "group_community_repositories_test.moc"
