#pragma once

// What the community page tests share: a world with a community, a signed-in member, the pages' hooks
// recorded, and one ordered log of the REST requests and hub calls the client made.

#include "repositories/community_repository.h"
#include "screens/community/community_page_hooks.h"
#include "services/community_cache_service.h"
#include "signal/signalr_provider.h"
#include "state/app_context.h"
#include "support/local_service_fixture.h"
#include "support/signed_in_chat.h"

#include "local_service/hub_service.h"
#include "local_service/local_service.h"
#include "local_service/sealed_endpoint.h"

#include <QStringList>
#include <QVariant>

#include <functional>
#include <memory>

namespace communitytest {

using Json = nlohmann::ordered_json;
using testkit::kAnn;
using testkit::kBen;

constexpr qint64 kCommunity = 300;
constexpr qint64 kChannel = 400;
constexpr qint64 kJoined = 401;   // ann and ben
constexpr qint64 kUnjoined = 402; // ann only
constexpr qint64 kCarl = 11;

// Ann owns "山野社" (channel 400, sub-groups 401 and 402); ben is a member of 401 only. Carl may not
// create communities. `plainGroups` are groups of ann's outside any community, for linking.
inline Json communityWorld(const QList<qint64>& plainGroups = {}) {
    Json seed = testkit::annWithFriendsSeed(0, 1000);
    seed["users"].push_back(testkit::seedUser(kCarl, QStringLiteral("carl"), QStringLiteral("1,2,4")));
    Json rooms = Json::array();
    rooms.push_back({{"id", kChannel},
                     {"name", "全员广播频道"},
                     {"ownerId", kAnn},
                     {"groupKind", 2},
                     {"memberIds", {kAnn, kBen, kCarl}}});
    rooms.push_back({{"id", kJoined},
                     {"name", "路线规划"},
                     {"ownerId", kAnn},
                     {"groupKind", 3},
                     {"memberIds", {kAnn, kBen}}});
    rooms.push_back({{"id", kUnjoined},
                     {"name", "装备交流"},
                     {"ownerId", kAnn},
                     {"groupKind", 3},
                     {"memberIds", {kAnn}}});
    for (qint64 id : plainGroups) {
        rooms.push_back({{"id", id},
                         {"name", QStringLiteral("群%1").arg(id).toStdString()},
                         {"ownerId", kAnn},
                         {"memberIds", {kAnn}}});
    }
    seed["rooms"] = rooms;
    seed["communities"] = Json::array({{{"id", kCommunity},
                                        {"name", "山野社"},
                                        {"descript", "爱爬山的人"},
                                        {"ownerId", kAnn},
                                        {"memberIds", {kAnn, kBen, kCarl}},
                                        {"groupIds", {kChannel, kJoined, kUnjoined}}}});
    return seed;
}

struct Rig {
    testkit::SignedInChat chat;
    std::unique_ptr<testkit::LocalServiceFixture> fixture;
    AppContext context;
    QStringList toasts;
    QStringList went;
    QList<std::pair<QString, std::any>> pushed;
    QList<QVariant> popped;
    // REST paths as "POST /Community/list" and hub methods as "hub SubscribeLeaveCommunity", in order.
    QStringList log;
    QList<Json> bodies; // beside each REST entry of the log, its body; null for hub entries
    std::optional<bool> confirmAnswer = true;
    // What a pushed page gives back; none: an empty value at once.
    std::function<QCoro::Task<QVariant>(QString location, std::any extra)> onPush;

    bool start(const Json& seed, qint64 userId = kAnn, const QString& account = QStringLiteral("ann"),
               std::optional<qint64> manualClockAtMs = std::nullopt) {
        CommunityRepository::revisions().resetForTests();
        CommunityCacheService::instance().resetMemoryForTests();
        if (!chat.prepare()) {
            return false;
        }
        testkit::LocalServiceFixture::Options options;
        options.manualClockAtMs = manualClockAtMs;
        fixture = std::make_unique<testkit::LocalServiceFixture>(seed, options);
        if (!fixture->start()) {
            return false;
        }
        fixture->service().setSealedRequestObserver([this](const localsvc::SealedRequest& request) {
            log << QStringLiteral("POST ") + request.path;
            bodies << request.body;
        });
        QObject::connect(&fixture->service().hub(), &localsvc::HubService::invocationOpened,
                         [this](const localsvc::HubCall& call) {
                             log << QStringLiteral("hub ") + call.method;
                             bodies << call.arguments;
                         });
        testkit::SignedInChat::Options signIn;
        signIn.account = account;
        signIn.userId = userId;
        if (!chat.open(*fixture, signIn)) {
            return false;
        }
        context.chatStore = chat.store.get();
        context.signalR = &SignalRProvider::instance();
        log.clear();
        bodies.clear();
        return true;
    }

    void stop() {
        chat.close();
        fixture.reset();
        chat.release();
        CommunityRepository::revisions().resetForTests();
        CommunityCacheService::instance().resetMemoryForTests();
    }

    CommunityPageHooks hooks() {
        CommunityPageHooks h;
        h.toast = [this](const QString& text) { toasts << text; };
        h.go = [this](const QString& location) { went << location; };
        h.pop = [this](const QVariant& value) { popped << value; };
        h.push = [this](QString location, std::any extra) -> QCoro::Task<QVariant> {
            pushed.append({location, extra});
            if (onPush) {
                QCoro::Task<QVariant> answering = onPush(location, extra);
                co_return co_await std::move(answering);
            }
            co_return QVariant();
        };
        h.confirm = [this](QWidget*, ConfirmDialogTexts) -> QCoro::Task<std::optional<bool>> {
            co_return confirmAnswer;
        };
        return h;
    }

    QStringList pushedLocations() const {
        QStringList out;
        for (const auto& entry : pushed) {
            out << entry.first;
        }
        return out;
    }

    // The log entries of these kinds only (REST paths and hub methods as logged).
    QStringList logOf(const QStringList& wanted) const {
        QStringList out;
        for (const QString& entry : log) {
            if (wanted.contains(entry)) {
                out << entry;
            }
        }
        return out;
    }

    // The body of the last logged entry of that name.
    Json lastBody(const QString& entry) const {
        for (qsizetype i = log.size() - 1; i >= 0; --i) {
            if (log[i] == entry) {
                return bodies[i];
            }
        }
        return Json();
    }

    bool hasRoom(qint64 groupId) const {
        for (const ChatRoom& room : chat.store->chatRooms()) {
            if (room.id == QString::number(groupId) && room.type == ChatType::group) {
                return true;
            }
        }
        return false;
    }
};

} // namespace communitytest
