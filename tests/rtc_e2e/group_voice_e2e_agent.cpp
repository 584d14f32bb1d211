// One member of the three-process group voice test: signs in against a running local service, connects the
// hub, binds the group voice controller with its screen and the call controller with its call screen over a
// window, and answers the test's commands on stdin, one a line: "start", "join" (from the group's banner),
// "mute", "leave", "end", "watch-quiet <epoch ms> <user id>", "watch-stream <user id>", "state",
// "screenshot <name>", "quit". It writes one line per event on stdout: "ready", "phase inRoom|idle",
// "banner <call id>|none", "grid <tiles>", "ok streams=<n> level=<dB>", "muted <epoch ms>", "quiet <ms>",
// "call <phase>", "call-preview" (the own camera while an invitation rings), "stream packets=<n in 1 s>
// frames=<decoded video frames> level=<dB>", "state <phase> room=<engine room|none> preview=<0|1>",
// "shot <path>", "fail <why>".
#include "agent_io.h"
#include "call/call_controller.h"
#include "call/group_voice_controller.h"
#include "call/rtc_engine_service.h"
#include "platform/rtc/gst_rtc_library.h"
#include "platform/rtc/rtc_engine.h"
#include "screens/call/call_screen.h"
#include "screens/group_voice/group_voice_screen.h"
#include "signal/signalr_provider.h"
#include "support/run_task.h"
#include "support/test_screenshot.h"
#include "ui_platform/rtc_canvas_view.h"
#include "utils/async/spawn_detached.h"

#include <QApplication>
#include <QDateTime>
#include <QTimer>

namespace {

const QString kTag = QStringLiteral("[GroupVoiceE2e]");

QCoro::Task<> enter(qint64 groupId, bool start) {
    GroupVoiceController& voice = GroupVoiceController::instance();
    try {
        if (start) {
            QCoro::Task<> starting = voice.startOrCreate(groupId, QStringLiteral("group"));
            co_await std::move(starting);
        } else {
            const std::optional<GroupVoiceSnapshot> banner = voice.bannerForGroup(groupId);
            QCoro::Task<> joining =
                voice.joinExisting(banner ? banner->callId : QString(), groupId, QStringLiteral("group"));
            co_await std::move(joining);
            // The one who joins speaks at another pitch: two members on one pure tone sound alike, and the
            // echo canceller rightly takes each one's tone for the other's echo.
            if (RtcEngine* engine = RtcEngineService::instance().engine()) {
                QCoro::Task<> choosing = engine->useAudioDevice(QStringLiteral("synthetic_microphone_2"),
                                                                RtcAudioDeviceType::Input);
                co_await std::move(choosing);
            }
        }
    } catch (const std::exception& e) {
        say(QStringLiteral("fail enter: ") + QString::fromUtf8(e.what()));
    }
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 5) {
        say(QStringLiteral("fail usage: <origin> <account> <password> <group id>"));
        return 2;
    }
    const qint64 groupId = args[4].toLongLong();
    // The frames are not checked (the room is audio only); every canvas still needs a peer to expect.
    const auto signedIn = signInAgent(args[1], args[2], args[3], QStringLiteral("0"));
    if (!signedIn) {
        say(QStringLiteral("fail sign-in"));
        return 1;
    }

    QWidget window;
    window.setWindowTitle(args[2]);
    window.resize(420, 720);
    window.show();

    if (!connectAgentHub()) {
        return 1;
    }
    GroupVoiceController& voice = GroupVoiceController::instance();
    QPointer<GroupVoiceScreen> screen;
    GroupVoiceHost host;
    host.navigatorReady = [] { return true; };
    host.pushScreen = [&window, &screen](std::function<void()> closed) {
        screen = GroupVoiceScreen::pushOver(&window, std::move(closed));
    };
    voice.setHost(std::move(host));
    voice.bindSignalR(SignalRProvider::instance());
    // Invitations ring beside the room.
    CallController& calls = CallController::instance();
    CallHost callHost;
    callHost.navigatorReady = [] { return true; };
    callHost.pushCallScreen = [&window](std::function<void()> closed) {
        CallScreen::pushOver(&window, std::move(closed));
    };
    calls.setHost(std::move(callHost));
    calls.bindSignalR(SignalRProvider::instance());
    QObject::connect(&calls, &CallController::changed, &app, [&calls] {
        say(QStringLiteral("call ") + QLatin1String(callPhaseName(calls.phase())));
    });

    // Only changes are told: an agent starts idle with no banner.
    GroupVoicePhase saidPhase = GroupVoicePhase::idle;
    QString saidBanner = QStringLiteral("none");
    QObject::connect(&voice, &GroupVoiceController::changed, &app, [&] {
        if (saidPhase != voice.phase()) {
            saidPhase = voice.phase();
            say(voice.phase() == GroupVoicePhase::inRoom ? QStringLiteral("phase inRoom")
                                                         : QStringLiteral("phase idle"));
        }
        const std::optional<GroupVoiceSnapshot> banner = voice.bannerForGroup(groupId);
        const QString text = banner ? banner->callId : QStringLiteral("none");
        if (saidBanner != text) {
            saidBanner = text;
            say(QStringLiteral("banner ") + text);
        }
    });
    spawnDetached(&app, voice.refreshGroupBanner(int(groupId)), kTag);
    say(QStringLiteral("ready"));

    RtcEngineService& service = RtcEngineService::instance();
    QStringList streams;
    QObject::connect(service.onRemoteStreamAdded(), &RtcStreamEvents::added, &app, [&streams](const QString& id) {
        if (!streams.contains(id)) {
            streams.append(id);
        }
    });
    const auto level = [&service](const QString& stream) {
        return GstRtcLibrary::playStats(service.engine(), stream).audioLevelDb;
    };
    const auto streamOf = [&streams](const QString& userId) {
        for (const QString& id : streams) {
            if (id.startsWith(QStringLiteral("s_") + userId + u'_')) {
                return id;
            }
        }
        return QString();
    };

    int reportedLoud = 0;
    int saidGrid = -1;
    bool previewSaid = false;
    QTimer progress;
    QObject::connect(&progress, &QTimer::timeout, &app, [&] {
        // The own camera counts as shown once its first frame is painted.
        auto* local = dynamic_cast<RtcCanvasView*>(service.localView());
        if (!previewSaid && local && local->frameCount() > 0 && calls.phase() == CallPhase::incomingRinging) {
            previewSaid = true;
            say(QStringLiteral("call-preview"));
        }
        const int tiles = screen ? int(screen->tiles().size()) : -1;
        if (tiles >= 0 && tiles != saidGrid) {
            saidGrid = tiles;
            say(QStringLiteral("grid %1").arg(tiles));
        }
        if (!voice.inRoom()) {
            return;
        }
        int loud = 0;
        double quietest = 0;
        for (const QString& id : std::as_const(streams)) {
            const double db = level(id);
            if (db > -30) {
                ++loud;
                quietest = loud == 1 ? db : std::min(quietest, db);
            }
        }
        if (loud > reportedLoud) {
            reportedLoud = loud;
            say(QStringLiteral("ok streams=%1 level=%2").arg(loud).arg(quietest, 0, 'f', 1));
        }
    });
    progress.start(50);

    qint64 quietSince = -1;
    QString quietStream;
    QTimer quietWatch;
    QObject::connect(&quietWatch, &QTimer::timeout, &app, [&] {
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        if (level(quietStream) < -60) {
            quietWatch.stop();
            say(QStringLiteral("quiet %1").arg(now - quietSince));
        } else if (now - quietSince > 5000) {
            quietWatch.stop();
            say(QStringLiteral("fail still loud at %1 dB").arg(level(quietStream), 0, 'f', 1));
        }
    });

    const CommandInput input([&](const QString& line) {
        if (line == u"start" || line == u"join") {
            spawnDetached(&app, enter(groupId, line == u"start"), kTag);
        } else if (line == u"mute") {
            spawnDetached(&app, voice.toggleMic(), kTag);
            say(QStringLiteral("muted %1").arg(QDateTime::currentMSecsSinceEpoch()));
        } else if (line == u"leave") {
            spawnDetached(&app, voice.leave(), kTag);
        } else if (line == u"end") {
            spawnDetached(&app, voice.endForAll(), kTag);
        } else if (line.startsWith(QStringLiteral("watch-quiet "))) {
            quietSince = line.section(u' ', 1, 1).toLongLong();
            quietStream = streamOf(line.section(u' ', 2, 2));
            if (quietStream.isEmpty()) {
                say(QStringLiteral("fail no stream of ") + line.section(u' ', 2, 2));
                return;
            }
            quietWatch.start(10);
        } else if (line.startsWith(QStringLiteral("watch-stream "))) {
            const QString stream = streamOf(line.section(u' ', 1, 1));
            if (stream.isEmpty()) {
                say(QStringLiteral("fail no stream of ") + line.section(u' ', 1, 1));
                return;
            }
            const qint64 packetsBefore = GstRtcLibrary::playStats(service.engine(), stream).packets;
            QTimer::singleShot(1000, &app, [&service, stream, packetsBefore] {
                const RtcPlayStats now = GstRtcLibrary::playStats(service.engine(), stream);
                say(QStringLiteral("stream packets=%1 frames=%2 level=%3")
                        .arg(now.packets - packetsBefore)
                        .arg(now.decodedFrames)
                        .arg(now.audioLevelDb, 0, 'f', 1));
            });
        } else if (line == u"state") {
            const std::optional<QString> room = service.currentRoomId();
            say(QStringLiteral("state %1 room=%2 preview=%3")
                    .arg(voice.inRoom() ? QStringLiteral("inRoom") : QStringLiteral("idle"),
                         room.value_or(QStringLiteral("none")))
                    .arg(service.previewing() ? 1 : 0));
        } else if (line.startsWith(QStringLiteral("screenshot "))) {
            say(QStringLiteral("shot ") + saveTestScreenshot(window.grab(), line.section(u' ', 1)));
        } else if (line == u"quit") {
            app.quit();
        }
    });

    const int rc = app.exec();
    runTask(calls.resetForLogout());
    runTask(voice.resetForLogout());
    runTask(SignalRProvider::instance().disconnectSignalR());
    return rc;
}
