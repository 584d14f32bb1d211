#pragma once

// A signed-in world for the repository tests: in-memory preferences and secure store, connectivity up, and
// the local service over real loopback with real crypto as the only API host, seeded with a small world
// of users, friends, groups and communities. Users sign in and out within a test to act as each other.

#include "configs/app_config.h"
#include "configs/server.h"
#include "local_service/local_service.h"
#include "models/playerinfo_model.h"
#include "models/token_model.h"
#include "platform/connectivity.h"
#include "platform/preferences.h"
#include "platform/secret_store.h"
#include "repositories/community_revisions.h"
#include "services/community_cache_service.h"
#include "state/settings_service.h"
#include "support/run_task.h"
#include "utils/crypto_session_manager.h"
#include "utils/device_identity.h"
#include "utils/http_util.h"
#include "utils/rest_path.h"
#include "utils/storage_provider.h"

#include <QDateTime>

#include <memory>

namespace chattest {

using Json = nlohmann::ordered_json;

// Users: ann 7 (may create groups and communities), ben 9, cid 11, dee 13 (in no group or community).
constexpr qint64 kAnn = 7;
constexpr qint64 kBen = 9;
constexpr qint64 kCid = 11;
constexpr qint64 kDee = 13;
// Groups: 100 ann's (ben administers, cid a member), 101 ben's (ann a member), 102 ann's plain group with
// cid, 103 ben's without ann; community 300 of ann (channel 200, sub-group 201 with ann only), community
// 301 of ben (ann a member, channel 210).
constexpr qint64 kHikers = 100;
constexpr qint64 kBensGroup = 101;
constexpr qint64 kAnnsPlain = 102;
constexpr qint64 kBensPrivate = 103;
constexpr qint64 kAnnsCommunity = 300;
constexpr qint64 kBensCommunity = 301;

inline QString route(const QString& path) {
    return QStringLiteral("/chatapi") + path;
}

inline Json seed() {
    auto user = [](qint64 id, const char* account, const char* permission) {
        return Json{{"account", account},
                    {"password", std::string(account) + "-pw"},
                    {"user",
                     {{"id", id},
                      {"account", account},
                      {"nickName", std::string("Nick ") + account},
                      {"gender", 1},
                      {"regTimer", "2025-01-02T03:04:05Z"},
                      {"permission", permission},
                      {"status", 1},
                      {"email", std::string(account) + "@example.invalid"}}}};
    };
    auto room = [](qint64 id, const char* name, qint64 owner, Json members, int kind = 1) {
        return Json{
            {"id", id}, {"name", name}, {"ownerId", owner}, {"memberIds", members}, {"groupKind", kind}};
    };
    Json hikers = room(kHikers, "Hikers", kAnn, {kAnn, kBen, kCid});
    hikers["adminIds"] = {kBen};
    return Json{
        {"users",
         {user(kAnn, "ann", "1,2,3,4"), user(kBen, "ben", "1,2"), user(kCid, "cid", "1,2"),
          user(kDee, "dee", "1,2")}},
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
        {"labels",
         {{{"id", 1},
           {"ownerId", kAnn},
           {"name", "Favourites"},
           {"kind", 1},
           {"sortOrder", 0},
           {"items", {{{"chatType", 2}, {"targetId", kHikers}}}}},
          {{"id", 2}, {"ownerId", kBen}, {"name", "Ben's"}, {"kind", 0}, {"sortOrder", 0}}}}};
}

struct Rig {
    std::shared_ptr<InMemoryPreferences> prefs = std::make_shared<InMemoryPreferences>();
    std::shared_ptr<InMemorySecretStore> secrets = std::make_shared<InMemorySecretStore>();
    FakeConnectivity connectivity{Connectivity::State::connected};
    localsvc::LocalService service{localsvc::StateStore::fromJson(seed())};

    Rig() {
        Preferences::setInstance(prefs);
        SecretStore::setInstance(secrets);
        SettingsService::instance().resetForTests();
        runTask(SettingsService::instance().init());
        Connectivity::setInstance(&connectivity);
        if (!service.listen()) {
            qFatal("local service could not listen");
        }
        AppConfig::setInstance(AppConfig({service.origin()}, QString()));
        Server::resetBaseUrl();
        CryptoSessionManager::instance().reset();
        HttpUtil::resetForTests();
        CommunityRevisions::instance().resetForTests();
        CommunityCacheService::instance().resetMemoryForTests();
    }

    ~Rig() {
        CommunityCacheService::instance().resetMemoryForTests();
        CommunityRevisions::instance().resetForTests();
        HttpUtil::resetForTests();
        CryptoSessionManager::instance().reset();
        Server::resetBaseUrl();
        AppConfig::setInstance(AppConfig());
        Connectivity::setInstance(nullptr);
        StorageProvider::playerInfoNotifier().setValue(std::nullopt);
        SettingsService::instance().resetForTests();
        SecretStore::setInstance(nullptr);
        Preferences::setInstance(nullptr);
    }

    localsvc::StateStore& state() { return service.state(); }

    int count(const QString& path) { return service.knobs().requestCount(route(path)); }

    // Signs in as the sign-in page does and stores the user; the account's password is "<account>-pw".
    bool signIn(const QString& account) {
        CryptoSessionManager::instance().reset();
        Server::resetBaseUrl();
        HttpUtil::resetForTests();
        const Json body{{"account", account.toStdString()},
                        {"password", (account + QStringLiteral("-pw")).toStdString()},
                        {"loginDevice", DeviceIdentity::resolveForNewLogin().toStdString()}};
        HttpUtil::PostOptions options;
        options.requireLogin = false;
        const auto auth = runTask(HttpUtil::post(
            QStringLiteral("/login/auth"), body, [](const Json& j) { return TokenModel::fromJson(j); },
            options));
        if (!auth.success || !auth.result) {
            return false;
        }
        runTask(StorageProvider::saveToken(*auth.result));
        HttpUtil::resetSessionState();
        const auto user = runTask(HttpUtil::get(*RestPath::playerInfo(0),
                                                [](const Json& j) { return PlayerinfoModel::fromJson(j); }));
        if (!user.success || !user.result) {
            return false;
        }
        StorageProvider::savePlayerInfo(*user.result);
        return true;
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
