// One person of the engine hand-over tests: signs in against a running local service, connects the hub, binds
// the call controller with its call screen over a window as the composition root does, and opens live rooms
// one after another in the same process, each through a new LiveRoomController, with calls between them.
// Arguments: <origin> <account> <password> <peer user id> (whose pictures every canvas checks for).
// Commands on stdin, one a line: "golive <title>" (the own room prepared and started), "watch <room id>" (that
// room entered as a viewer), "end" (a host stops first; the room is then closed and its leave awaited),
// "call <peer id> audio|video", "answer", "hangup", "format" (what the engine publishes with), "quit".
// One line per event on stdout: "ready", "phase <name>" (of the open room, on every change), "frames <n>"
// (the host's pictures shown in the viewer's canvas, once a room), "camera-off" (the host's seat shows the
// camera closed, once a room), "left active=<0|1>", "call <phase>", "call-frames <n> <width>x<height>" (the
// peer's pictures in the call's remote canvas, once a call), "format video=<w>x<h>@<fps>/<kbps>
// audio=<kbps>/<channels>", "fail <why>".
#include "agent_io.h"
#include "live_agent_steps.h"
#include "app/app_composition.h"
#include "call/call_controller.h"
#include "call/rtc_engine_service.h"
#include "live/live_im_service.h"
#include "live/live_room_controller.h"
#include "live/live_room_models.h"
#include "live/live_room_state.h"
#include "live/live_stream_view_manager.h"
#include "live/live_wealth_registry.h"
#include "platform/rtc/gst_rtc_library.h"
#include "screens/call/call_screen.h"
#include "signal/signalr_provider.h"
#include "support/run_task.h"
#include "utils/async/spawn_detached.h"

#include <QApplication>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <optional>

namespace {

const QString kHandoverAgentTag = QStringLiteral("[HandoverE2e]");

// Enough pictures that the stream plays, not a single key frame that got through.
constexpr int kHandoverFramesWanted = 30;

QCoro::Task<> handoverGoLive(QPointer<LiveRoomController> room, QString title) {
    QCoro::Task<> preparing = room->prepareHost();
    co_await std::move(preparing);
    if (!room || room->phase() != LiveRoomPhase::preview) {
        co_return; // the phase line tells why
    }
    QCoro::Task<> starting = room->startLive(title);
    co_await std::move(starting);
}

QCoro::Task<> handoverEnd(QPointer<LiveRoomController> room) {
    if (room && room->isHost()) {
        QCoro::Task<> stopping = room->stopLive();
        co_await std::move(stopping);
    }
    if (room) {
        room->dispose();
    }
    QCoro::Task<> leaving = LiveRoomController::previousLeave();
    co_await std::move(leaving);
    say(QStringLiteral("left active=%1").arg(LiveRoomController::liveRoomActive() ? 1 : 0));
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 5) {
        say(QStringLiteral("fail usage: <origin> <account> <password> <peer user id>"));
        return 2;
    }
    const auto signedIn = signInAgent(args[1], args[2], args[3], args[4]);
    if (!signedIn) {
        say(QStringLiteral("fail sign-in"));
        return 1;
    }
    // The live services, as the application's context holds them.
    LiveImService im;
    AppComposition::installLiveIm(im);
    LiveWealthRegistry wealth;
    const LiveRoomServices services{im, wealth};

    QWidget window;
    window.setWindowTitle(args[2]);
    window.resize(420, 720);
    window.show();
    if (!connectAgentHub()) {
        return 1;
    }
    CallController& calls = CallController::instance();
    CallHost callHost;
    callHost.navigatorReady = [] { return true; };
    callHost.pushCallScreen = [&window](std::function<void()> closed) {
        CallScreen::pushOver(&window, std::move(closed));
    };
    callHost.liveRoomActive = &LiveRoomController::liveRoomActive;
    calls.setHost(std::move(callHost));
    calls.bindSignalR(SignalRProvider::instance());
    bool callFramesSaid = false;
    QObject::connect(&calls, &CallController::changed, &app, [&calls, &callFramesSaid] {
        say(QStringLiteral("call ") + QLatin1String(callPhaseName(calls.phase())));
        if (calls.phase() != CallPhase::inCall) {
            callFramesSaid = false;
        }
    });
    say(QStringLiteral("ready"));

    // The room open now, and what was said of it.
    QPointer<LiveRoomController> room;
    std::optional<LiveRoomPhase> saidPhase;
    bool framesSaid = false;
    bool cameraOffSaid = false;
    const auto open = [&](LiveRoomController* made) {
        room = made;
        saidPhase.reset();
        framesSaid = false;
        cameraOffSaid = false;
    };

    RtcEngineService& service = RtcEngineService::instance();
    QTimer progress;
    QObject::connect(&progress, &QTimer::timeout, &app, [&] {
        auto* remote = dynamic_cast<CheckingCanvasView*>(service.remoteView());
        if (!callFramesSaid && calls.phase() == CallPhase::inCall && remote &&
            remote->risingFrames >= kHandoverFramesWanted) {
            callFramesSaid = true;
            say(QStringLiteral("call-frames %1 %2x%3")
                    .arg(remote->risingFrames)
                    .arg(remote->frame().width())
                    .arg(remote->frame().height()));
        }
        if (!room || room->isDisposed()) {
            return;
        }
        if (saidPhase != room->phase()) {
            saidPhase = room->phase();
            say(QStringLiteral("phase ") + QLatin1String(liveAgentPhaseName(room->phase())) +
                (room->errorText() ? QStringLiteral(" ") + *room->errorText() : QString()));
        }
        if (room->isHost()) {
            return;
        }
        auto* view = room->views()
                         ? dynamic_cast<CheckingCanvasView*>(room->views()->viewOf(room->hostStreamId()))
                         : nullptr;
        if (!framesSaid && view && view->risingFrames >= kHandoverFramesWanted) {
            framesSaid = true;
            say(QStringLiteral("frames %1").arg(view->risingFrames));
        }
        for (const LiveStreamSeat& seat : room->seats()) {
            if (!cameraOffSaid && seat.streamId == room->hostStreamId() && seat.cameraOff) {
                cameraOffSaid = true;
                say(QStringLiteral("camera-off"));
            }
        }
    });
    progress.start(50);

    const CommandInput input([&](const QString& line) {
        const auto run = [&](const QString& what, std::function<QCoro::Task<>()> work) {
            spawnDetached(&app, liveAgentGuard(what, std::move(work)), kHandoverAgentTag);
        };
        if (line == u"quit") {
            app.quit();
        } else if (line.startsWith(QStringLiteral("golive "))) {
            if (room) {
                say(QStringLiteral("fail golive: a room is open"));
                return;
            }
            open(LiveRoomController::host(services, &app));
            run(QStringLiteral("golive"), [made = room, title = line.mid(7)] { return handoverGoLive(made, title); });
        } else if (line.startsWith(QStringLiteral("watch "))) {
            if (room) {
                say(QStringLiteral("fail watch: a room is open"));
                return;
            }
            open(LiveRoomController::viewer(services, line.section(u' ', 1, 1).toLongLong(), &app));
            run(QStringLiteral("watch"), [made = room] { return made->enterAsViewer(); });
        } else if (line == u"end") {
            run(QStringLiteral("end"), [closing = room] { return handoverEnd(closing); });
            room = nullptr;
        } else if (line.startsWith(QStringLiteral("call "))) {
            const qint64 peer = line.section(u' ', 1, 1).toLongLong();
            const CallMediaType type =
                line.section(u' ', 2, 2) == u"video" ? CallMediaType::video : CallMediaType::audio;
            run(QStringLiteral("call"), [&calls, peer, type] {
                return calls.startOutgoing(peer, QStringLiteral("peer"), std::nullopt, type);
            });
        } else if (line == u"answer") {
            run(QStringLiteral("answer"), [&calls] { return calls.acceptIncoming(); });
        } else if (line == u"hangup") {
            run(QStringLiteral("hangup"), [&calls] { return calls.hangup(); });
        } else if (line == u"format") {
            const RtcPublishFormat format = GstRtcLibrary::publishFormat(service.engine());
            say(QStringLiteral("format video=%1x%2@%3/%4 audio=%5/%6")
                    .arg(format.video.encodeWidth)
                    .arg(format.video.encodeHeight)
                    .arg(format.video.fps)
                    .arg(format.video.bitrateKbps)
                    .arg(format.audio.bitrateKbps)
                    .arg(format.audio.channels));
        } else {
            say(QStringLiteral("fail unknown command: ") + line);
        }
    });

    const int rc = app.exec();
    if (room) {
        room->dispose();
    }
    runTask(LiveRoomController::previousLeave());
    runTask(calls.resetForLogout());
    runTask(SignalRProvider::instance().disconnectSignalR());
    return rc;
}
