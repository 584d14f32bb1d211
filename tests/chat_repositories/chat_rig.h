#pragma once

// A signed-in world for the repository tests: the shared local-service fixture seeded with a small world of
// users, friends, groups and communities. Users sign in and out within a test to act as each other.

// The tests that share this rig also use what it includes.
#include "configs/app_config.h"
#include "configs/server.h"
#include "local_service/local_service.h"
#include "models/playerinfo_model.h"
#include "models/token_model.h"
#include "platform/secret_store.h"
#include "repositories/community_revisions.h"
#include "services/community_cache_service.h"
#include "session/device_identity.h"
#include "session/http_util.h"
#include "session/storage_provider.h"
#include "support/local_service_fixture.h"
#include "support/run_task.h"
#include "utils/crypto_session_manager.h"
#include "utils/rest_path.h"

#include <QDateTime>

#include <memory>

namespace chattest {

using Json = nlohmann::ordered_json;

// The shared seed users: ann 7 (may create groups and communities), ben 9, cid 11, dee 13 (in no group or
// community), each signing in with "<account>-pw".
using testkit::kAnn;
using testkit::kBen;
using testkit::kCid;
using testkit::kDee;
// Groups: 100 ann's (ben administers, cid a member), 101 ben's (ann a member), 102 ann's plain group with
// cid, 103 ben's without ann; community 300 of ann (channel 200, sub-group 201 with ann only), community
// 301 of ben (ann a member, channel 210). Red packets: 31 ann's, 32 ben's.
constexpr qint64 kHikers = 100;
constexpr qint64 kBensGroup = 101;
constexpr qint64 kAnnsPlain = 102;
constexpr qint64 kBensPrivate = 103;
constexpr qint64 kAnnsCommunity = 300;
constexpr qint64 kBensCommunity = 301;

inline QString route(const QString& path) {
    return testkit::LocalServiceFixture::route(path);
}

inline Json seed() {
    auto room = [](qint64 id, const char* name, qint64 owner, Json members, int kind = 1) {
        return Json{
            {"id", id}, {"name", name}, {"ownerId", owner}, {"memberIds", members}, {"groupKind", kind}};
    };
    Json hikers = room(kHikers, "Hikers", kAnn, {kAnn, kBen, kCid});
    hikers["adminIds"] = {kBen};
    return Json{
        {"users",
         {testkit::seedUser(kAnn, QStringLiteral("ann"), QStringLiteral("1,2,3,4")),
          testkit::seedUser(kBen, QStringLiteral("ben")), testkit::seedUser(kCid, QStringLiteral("cid")),
          testkit::seedUser(kDee, QStringLiteral("dee"))}},
        {"friends", {{{"userId", kAnn}, {"friendId", kBen}}, {{"userId", kAnn}, {"friendId", kCid}}}},
        {"friendRequests", {{{"fromUserId", kDee}, {"toUserId", kAnn}}}},
        {"rooms",
         {hikers, room(kBensGroup, "Ben's group", kBen, {kBen, kAnn}),
          room(kAnnsPlain, "Ann plain", kAnn, {kAnn, kCid}),
          room(kBensPrivate, "Ben private", kBen, {kBen, kCid}), room(200, "Channel", kAnn, {kAnn, kBen}, 2),
          room(201, "Sub", kAnn, {kAnn}, 3), room(210, "Ben channel", kBen, {kBen, kAnn}, 2)}},
        {"communities",
         {{{"id", kAnnsCommunity},
           {"name", "Ann's community"},
           {"ownerId", kAnn},
           {"memberIds", {kAnn, kBen}},
           {"groupIds", {200, 201}}},
          {{"id", kBensCommunity},
           {"name", "Ben's community"},
           {"ownerId", kBen},
           {"memberIds", {kBen, kAnn}},
           {"groupIds", {210}}}}},
        {"redPackets", {{{"id", 31}, {"ownerId", kAnn}}, {{"id", 32}, {"ownerId", kBen}}}},
        {"labels",
         {{{"id", 1},
           {"ownerId", kAnn},
           {"name", "Favourites"},
           {"kind", 1},
           {"sortOrder", 0},
           {"items", {{{"chatType", 2}, {"targetId", kHikers}}}}},
          {{"id", 2}, {"ownerId", kBen}, {"name", "Ben's"}, {"kind", 0}, {"sortOrder", 0}}}}};
}

// The shared fixture with this folder's world, the community caches emptied before and after.
struct Rig : testkit::LocalServiceFixture {
    // The service as a member, as the tests that share this rig reach it.
    localsvc::LocalService& service = LocalServiceFixture::service();

    explicit Rig(Options options = {})
        : LocalServiceFixture(seed(), options) {
        if (!start()) {
            qFatal("local service could not listen");
        }
        CommunityRevisions::instance().resetForTests();
        CommunityCacheService::instance().resetMemoryForTests();
    }

    ~Rig() {
        CommunityCacheService::instance().resetMemoryForTests();
        CommunityRevisions::instance().resetForTests();
    }

    // A message stored as the hub would have stored it; gives its id.
    qint64 addMessage(bool isGroup, qint64 senderId, qint64 toId, const QString& text) {
        localsvc::StoredMessage message;
        message.isGroup = isGroup;
        message.senderId = senderId;
        message.toId = toId;
        message.payload = Json{{"id", 0},
                               {"text", text.toStdString()},
                               {"timestamp", QDateTime::currentMSecsSinceEpoch()},
                               {"senderId", senderId},
                               {"toId", toId},
                               {"type", "text"},
                               {"isRecalled", false},
                               {"isRead", false}};
        return state().messages().add(std::move(message)).id;
    }
};

} // namespace chattest
