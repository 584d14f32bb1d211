#pragma once

// Ann's call controller over the real hub provider and the engine service on a loopback network; ben is a
// raw hub client with a bare loopback engine on the same network. Both against one local service whose
// token desk signs the rooms' tokens.

#include "call/call_controller.h"
#include "chat_store_hub/hub_peer.h"
#include "local_service/call_registry.h"
#include "local_service/rtc_token_desk.h"
#include "rtc/rtc_rig.h"
#include "screens/call/call_screen.h"
#include "signal/signalr_provider.h"
#include "support/local_service_fixture.h"
#include "support/media_fakes.h"
#include "utils/async/completer.h"

#include <QNetworkAccessManager>

namespace calltest {

using Json = nlohmann::ordered_json;

constexpr qint64 kStartMs = 1'700'000'000'000;

class CallRig {
public:
    CallRig()
        : fixture(testkit::usersSeed({{testkit::kAnn, QStringLiteral("ann")},
                                      {testkit::kBen, QStringLiteral("ben")},
                                      {testkit::kCid, QStringLiteral("cid")}}),
                  testkit::LocalServiceFixture::Options{kStartMs, true}) {}

    ~CallRig() {
        runTask(controller().resetForLogout());
        controller().setHost({});
        runTask(SignalRProvider::instance().disconnectSignalR());
        drainEvents();
        SignalRProvider::resetInstance();
        MediaPermissions::setInstance(nullptr);
        WakeLock::setInstance(nullptr);
        ben.reset();
        nam.reset();
    }

    // Signs ann in, connects her hub, binds the controller and connects ben.
    bool start() {
        if (!fixture.start() || !fixture.signIn(QStringLiteral("ann"))) {
            return false;
        }
        localsvc::RtcTokenDesk* tokens = &desk();
        rtc.network.setTokenCheck(
            [tokens](qint64 appId, const QString& room, const QString& user, const QString& token) {
                return tokens->check(token, appId, room, user);
            });
        // Ben's raw client sends no pings: keep the service from closing it while the manual clock runs.
        fixture.service().hub().setClientTimeout(3'600'000);
        MediaPermissions::setInstance(&permissions);
        WakeLock::setInstance(&wakeLock);
        SignalRProvider::resetInstance();
        runTask(SignalRProvider::instance().bootstrap());
        if (!SignalRProvider::instance().isConnected()) {
            return false;
        }
        controller().setHost(host());
        controller().bindSignalR(SignalRProvider::instance());
        QObject::connect(&controller(), &CallController::changed, &watch,
                         [this] { phases.append(controller().phase()); });
        nam = std::make_unique<QNetworkAccessManager>();
        hubpeer::connect(fixture.service(), *nam, testkit::kBen, benSession, ben);
        return ben != nullptr;
    }

    CallHost host() {
        CallHost h;
        h.startRingtone = [this] {
            ringtone.append(QStringLiteral("start"));
            return done();
        };
        h.stopRingtone = [this] {
            ringtone.append(QStringLiteral("stop"));
            return done();
        };
        h.navigatorReady = [this] { return navigatorReady; };
        h.pushCallScreen = [this](std::function<void()> closed) {
            ++screensPushed;
            if (screenWindow) {
                screen = CallScreen::pushOver(screenWindow, std::move(closed));
            } else {
                closeScreen = std::move(closed);
            }
        };
        h.showMessage = [this](const QString& text) { messages.append(text); };
        h.explainPermission = [this](bool camera) {
            explained.append(camera ? QStringLiteral("camera") : QStringLiteral("microphone"));
            return explanationAnswer.future();
        };
        return h;
    }

    static QCoro::Task<> done() { co_return; }

    static CallController& controller() { return CallController::instance(); }
    localsvc::RtcTokenDesk& desk() { return fixture.service().rtcTokens(); }
    localsvc::CallRegistry& calls() { return fixture.service().calls(); }
    ManualClock& clock() { return fixture.clock(); }

    // Ben invokes a call method as the client does; true when the hub completed it without an error.
    bool benInvoke(const QString& method, const Json& payload) {
        const Json sealed =
            svctest::sealHubEnvelope(benSession, Json::array({payload}), QStringLiteral("signalr:") + method);
        const std::string id = ben->invoke(method + QStringLiteral("Enc"), Json::array({sealed.dump()}));
        const std::optional<Json> done = ben->waitCompletion(id);
        return done && !done->contains("error");
    }

    // The next event of that name on ben's connection, opened; its single argument. The limit only ends a
    // wait for an event that never comes: a loaded machine may take seconds to deliver one.
    std::optional<Json> benEvent(const QString& name, int timeoutMs = 30000) {
        const std::optional<Json> record = ben->waitEvent(name, timeoutMs);
        if (!record) {
            return std::nullopt;
        }
        const std::optional<Json> opened = svctest::openHubEnvelope(benSession, (*record)["arguments"][0],
                                                                    QStringLiteral("signalr:event:") + name);
        if (!opened || !opened->is_array() || opened->empty()) {
            return std::nullopt;
        }
        return (*opened)[0];
    }

    // Ben's invitation of ann; gives its call id.
    QString benInvites(const QString& mediaType, qint64 idTime = 1) {
        const QString callId = QStringLiteral("%1_%2_%3").arg(idTime).arg(testkit::kBen).arg(testkit::kAnn);
        const bool sent = benInvoke(QStringLiteral("SubscribeInviteCall"),
                                    Json{{"calleeUserId", testkit::kAnn},
                                         {"callId", callId.toStdString()},
                                         {"roomId", ("call_" + callId).toStdString()},
                                         {"mediaType", mediaType.toStdString()},
                                         {"callerNickName", "ben"},
                                         {"callerAvatar", ""}});
        return sent ? callId : QString();
    }

    // The call payload ben sends about ann's current call.
    Json benPayload(const QString& callId) const {
        return Json{{"callId", callId.toStdString()},
                    {"roomId", ("call_" + callId).toStdString()},
                    {"peerUserId", testkit::kAnn},
                    {"mediaType", "video"}};
    }

    // The call methods ann sent, as "<method>:<callId>".
    QStringList annSent() {
        QStringList out;
        const QString prefix = QString::number(testkit::kAnn) + u':';
        for (const QString& line : fixture.service().calls().log()) {
            if (line.startsWith(prefix)) {
                out.append(line.mid(prefix.size()));
            }
        }
        return out;
    }

    // Ben's engine in the call's room with a token the service signed for him, publishing his stream.
    std::unique_ptr<LoopbackRtcEngine> benJoins(const QString& callId) {
        std::unique_ptr<LoopbackRtcEngine> engine = rtc.peer(desk().appId());
        const QString room = QStringLiteral("call_") + callId;
        const QString token =
            QString::fromStdString(desk().issue(testkit::kBen, room)["token"].get<std::string>());
        const RtcLoginResult login = runTask(engine->loginRoom(
            room, RtcUser{QStringLiteral("9"), QStringLiteral("9")}, RtcRoomConfig{0, true, token}));
        if (login.errorCode != 0) {
            return nullptr;
        }
        runTask(engine->startPublishingStream(QStringLiteral("s_9_") + callId));
        return engine;
    }

    // Moves the manual clock a second at a time, handling events between steps, as time passes for real.
    bool pass(qint64 ms) {
        ClockDrive drive;
        drive.stepMs = 1000;
        drive.pumpMs = 0;
        // The token and call requests of these tests are held on the clock by the service.
        drive.stepWhileRequestsInFlight = true;
        return driveClockBy(clock(), ms, drive);
    }

    bool settleUntil(const std::function<bool()>& done, qint64 limitMs = 10000) {
        return settle(clock(), done, limitMs);
    }

    testkit::LocalServiceFixture fixture;
    RtcRig rtc;
    ScriptedMediaPermissions permissions;
    RecordingWakeLock wakeLock;
    std::unique_ptr<QNetworkAccessManager> nam;
    svctest::ClientSession benSession;
    std::unique_ptr<svctest::HubTestClient> ben;

    bool navigatorReady = true;
    // When set, the real call screen is pushed over this window.
    QWidget* screenWindow = nullptr;
    QPointer<CallScreen> screen;
    int screensPushed = 0;
    std::function<void()> closeScreen;
    QStringList ringtone;
    QStringList explained;
    QStringList messages;
    Completer<bool> explanationAnswer;
    QList<CallPhase> phases;
    QObject watch;
};

} // namespace calltest
