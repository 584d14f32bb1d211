#pragma once

// Ann's group voice (and call) controller over the real hub provider and the engine service on a loopback
// network; ben and cid are raw hub clients with bare loopback engines on the same network. All against one
// local service whose token desk signs the rooms' tokens. Hikers (500) holds all three, Pair (501) ann and
// ben.

#include "call/call_controller.h"
#include "call/group_voice_controller.h"
#include "chat_store_hub/hub_peer.h"
#include "local_service/call_registry.h"
#include "local_service/group_voice_registry.h"
#include "local_service/rtc_token_desk.h"
#include "rtc/rtc_rig.h"
#include "signal/signalr_provider.h"
#include "support/local_service_fixture.h"
#include "support/media_fakes.h"
#include "utils/async/completer.h"

#include <QNetworkAccessManager>

namespace gvtest {

using Json = nlohmann::ordered_json;
using testkit::kAnn;
using testkit::kBen;
using testkit::kCid;

constexpr qint64 kStartMs = 1'700'000'000'000;
constexpr qint64 kHikers = 500;
constexpr qint64 kPair = 501;

inline Json seed() {
    Json s = testkit::usersSeed(
        {{kAnn, QStringLiteral("ann")}, {kBen, QStringLiteral("ben")}, {kCid, QStringLiteral("cid")}});
    s["rooms"] = Json::array(
        {Json{{"id", kHikers}, {"name", "Hikers"}, {"ownerId", kAnn}, {"memberIds", {kAnn, kBen, kCid}}},
         Json{{"id", kPair}, {"name", "Pair"}, {"ownerId", kBen}, {"memberIds", {kAnn, kBen}}}});
    return s;
}

// A raw hub client of one user and its own RTC engine.
struct Peer {
    qint64 userId = 0;
    svctest::ClientSession session;
    std::unique_ptr<svctest::HubTestClient> hub;
    std::unique_ptr<LoopbackRtcEngine> engine;

    bool invoke(const QString& method, const Json& argument) {
        const Json sealed =
            svctest::sealHubEnvelope(session, Json::array({argument}), QStringLiteral("signalr:") + method);
        const std::string id = hub->invoke(method + QStringLiteral("Enc"), Json::array({sealed.dump()}));
        const std::optional<Json> done = hub->waitCompletion(id);
        return done && !done->contains("error");
    }
};

class GroupVoiceRig {
public:
    GroupVoiceRig()
        : fixture(seed(), testkit::LocalServiceFixture::Options{kStartMs, true}) {}

    ~GroupVoiceRig() {
        runTask(voice().resetForLogout());
        runTask(calls().resetForLogout());
        voice().setHost({});
        calls().setHost({});
        runTask(SignalRProvider::instance().disconnectSignalR());
        drainEvents();
        SignalRProvider::resetInstance();
        MediaPermissions::setInstance(nullptr);
        WakeLock::setInstance(nullptr);
        ben.hub.reset();
        cid.hub.reset();
        nam.reset();
    }

    // Signs ann in, connects her hub, binds both controllers and connects ben and cid.
    bool start() {
        if (!fixture.start() || !fixture.signIn(QStringLiteral("ann"))) {
            return false;
        }
        localsvc::RtcTokenDesk* tokens = &desk();
        rtc.network.setTokenCheck(
            [this, tokens](qint64 appId, const QString& room, const QString& user, const QString& token) {
                if (refuseLoginsOf == user) {
                    return 1002033;
                }
                return tokens->check(token, appId, room, user);
            });
        fixture.service().hub().setClientTimeout(3'600'000);
        MediaPermissions::setInstance(&permissions);
        WakeLock::setInstance(&wakeLock);
        SignalRProvider::resetInstance();
        runTask(SignalRProvider::instance().bootstrap());
        if (!SignalRProvider::instance().isConnected()) {
            return false;
        }
        voice().setHost(host());
        voice().bindSignalR(SignalRProvider::instance());
        CallHost callHost;
        callHost.showMessage = [this](const QString& text) {
            messages.append(QStringLiteral("call: ") + text);
        };
        calls().setHost(std::move(callHost));
        calls().bindSignalR(SignalRProvider::instance());
        nam = std::make_unique<QNetworkAccessManager>();
        for (Peer* peer : {&ben, &cid}) {
            peer->userId = peer == &ben ? kBen : kCid;
            hubpeer::connect(fixture.service(), *nam, peer->userId, peer->session, peer->hub);
            if (!peer->hub) {
                return false;
            }
        }
        return true;
    }

    GroupVoiceHost host() {
        GroupVoiceHost h;
        h.navigatorReady = [this] { return navigatorReady; };
        h.pushScreen = [this](std::function<void()> closed) {
            ++screensPushed;
            closeScreen = std::move(closed);
            if (pushed) {
                pushed(closeScreen);
            }
        };
        h.explainMicrophone = [this] {
            ++explained;
            return explanationAnswer.future();
        };
        h.showMessage = [this](const QString& text) { messages.append(QStringLiteral("voice: ") + text); };
        return h;
    }

    static GroupVoiceController& voice() { return GroupVoiceController::instance(); }
    static CallController& calls() { return CallController::instance(); }
    localsvc::RtcTokenDesk& desk() { return fixture.service().rtcTokens(); }
    localsvc::GroupVoiceRegistry& registry() { return fixture.service().groupVoice(); }
    ManualClock& clock() { return fixture.clock(); }

    // The group voice methods ann sent, as "<method>:<groupId>".
    QStringList annSent() const {
        QStringList out;
        const QString prefix = QString::number(kAnn) + u':';
        for (const QString& line : const_cast<GroupVoiceRig*>(this)->registry().log()) {
            if (line.startsWith(prefix)) {
                out.append(line.mid(prefix.size()));
            }
        }
        return out;
    }

    // The rooms ann asked tokens for, oldest first.
    QStringList tokenRooms() {
        QStringList out;
        for (const Json& body : desk().requests()) {
            const auto room = body.find("roomId");
            out.append(room != body.end() && room->is_string() ? QString::fromStdString(room->get<std::string>())
                                                               : QString());
        }
        return out;
    }

    // The peer starts the group's room (call id "<n>_g<group>"); its call id, empty when refused.
    QString startsRoom(Peer& peer, qint64 groupId, int n = 1) {
        const QString callId = QStringLiteral("%1_g%2").arg(n).arg(groupId);
        const bool ok = peer.invoke(QStringLiteral("SubscribeStartGroupVoice"),
                                    Json{{"groupId", groupId},
                                         {"callId", callId.toStdString()},
                                         {"roomId", QStringLiteral("gvoice_%1_%2").arg(groupId).arg(callId).toStdString()},
                                         {"nickName", "x"}});
        return ok ? callId : QString();
    }

    // The peer's engine in the room, publishing "s_<user>_<callId>".
    bool entersMedia(Peer& peer, const QString& roomId, const QString& callId) {
        peer.engine = rtc.peer(desk().appId());
        const QString user = QString::number(peer.userId);
        const QString token =
            QString::fromStdString(desk().issue(peer.userId, roomId)["token"].get<std::string>());
        const RtcLoginResult login =
            runTask(peer.engine->loginRoom(roomId, RtcUser{user, user}, RtcRoomConfig{0, true, token}));
        if (login.errorCode != 0) {
            return false;
        }
        runTask(peer.engine->startPublishingStream(QStringLiteral("s_") + user + u'_' + callId));
        return true;
    }

    // Sends ann a group voice event as the service would.
    void pushToAnn(const QString& event, const Json& snapshot) {
        fixture.service().hub().pushEvent(kAnn, event, Json::array({snapshot}));
    }

    bool settleUntil(const std::function<bool()>& done, qint64 limitMs = 10000) {
        return settle(clock(), done, limitMs);
    }

    testkit::LocalServiceFixture fixture;
    RtcRig rtc;
    ScriptedMediaPermissions permissions;
    RecordingWakeLock wakeLock;
    std::unique_ptr<QNetworkAccessManager> nam;
    Peer ben;
    Peer cid;

    // Room logins of this RTC user id are refused by the network.
    QString refuseLoginsOf;
    bool navigatorReady = true;
    int screensPushed = 0;
    std::function<void()> closeScreen;
    // Called with the close callback each time a screen is pushed (the screen tests push the real one).
    std::function<void(std::function<void()>)> pushed;
    int explained = 0;
    Completer<bool> explanationAnswer;
    // What the controllers told the user, "call: ..." or "voice: ...".
    QStringList messages;
};

// A snapshot as the service writes it.
inline Json snapshotJson(qint64 groupId, const QString& callId, qint64 host,
                         const QList<std::pair<qint64, QString>>& participants, Json ended = false) {
    Json list = Json::array();
    for (const auto& [id, name] : participants) {
        list.push_back(Json{{"userId", id}, {"nickName", name.toStdString()}});
    }
    return Json{{"groupId", groupId},
                {"callId", callId.toStdString()},
                {"roomId", QStringLiteral("gvoice_%1_%2").arg(groupId).arg(callId).toStdString()},
                {"hostUserId", host},
                {"hostNickName", "host"},
                {"participants", list},
                {"ended", ended}};
}

} // namespace gvtest
