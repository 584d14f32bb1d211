// One side of the two-process call test: signs in against a running local service, connects the hub, binds
// the call controller with its call screen over a window, and answers the test's commands on stdin, one a
// line: "call <peer id> video|audio", "accept", "cancel", "hangup", "screenshot <name>", "quit". It writes
// one line per event on stdout: "ready", "phase <name>", "preview" (the own camera while an invitation
// rings), "ok frames=<n> level=<dB> broken=<frames shown that were not whole>", "hangup <epoch ms>",
// "idle <epoch ms>", "shot <path>", "fail <why>".
#include "agent_io.h"
#include "call/call_controller.h"
#include "call/rtc_engine_service.h"
#include "platform/rtc/gst_rtc_library.h"
#include "platform/rtc/rtc_engine.h"
#include "screens/call/call_screen.h"
#include "signal/signalr_provider.h"
#include "support/run_task.h"
#include "support/test_screenshot.h"
#include "utils/async/spawn_detached.h"

#include <QApplication>
#include <QDateTime>
#include <QTimer>

namespace {

QCoro::Task<> placeCall(qint64 peer, CallMediaType type) {
    try {
        QCoro::Task<> starting =
            CallController::instance().startOutgoing(peer, QStringLiteral("peer"), std::nullopt, type);
        co_await std::move(starting);
    } catch (const std::exception& e) {
        say(QStringLiteral("fail call: ") + QString::fromUtf8(e.what()));
    }
}

// The one who answers speaks at another pitch: one pure tone at both ends sounds alike, and the echo
// canceller rightly takes each one's tone for the other's echo.
QCoro::Task<> answer() {
    QCoro::Task<> accepting = CallController::instance().acceptIncoming();
    co_await std::move(accepting);
    if (RtcEngine* engine = RtcEngineService::instance().engine()) {
        QCoro::Task<> choosing =
            engine->useAudioDevice(QStringLiteral("synthetic_microphone_2"), RtcAudioDeviceType::Input);
        co_await std::move(choosing);
    }
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 5) {
        say(QStringLiteral("fail usage: <origin> <account> <password> <peer user id>"));
        return 2;
    }
    const QString origin = args[1];
    const auto signedIn = signInAgent(origin, args[2], args[3], args[4]);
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
    CallController& calls = CallController::instance();
    CallHost host;
    host.navigatorReady = [] { return true; };
    host.pushCallScreen = [&window](std::function<void()> closed) {
        CallScreen::pushOver(&window, std::move(closed));
    };
    calls.setHost(std::move(host));
    calls.bindSignalR(SignalRProvider::instance());
    QObject::connect(&calls, &CallController::changed, &app, [&calls] {
        say(QStringLiteral("phase ") + QLatin1String(callPhaseName(calls.phase())));
        if (calls.phase() == CallPhase::idle) {
            say(QStringLiteral("idle %1").arg(QDateTime::currentMSecsSinceEpoch()));
        }
    });
    say(QStringLiteral("ready"));

    RtcEngineService& service = RtcEngineService::instance();
    QString peerStream;
    QObject::connect(service.onRemoteStreamAdded(), &RtcStreamEvents::added, &app,
                     [&peerStream](const QString& id) { peerStream = id; });
    const auto level = [&service, &peerStream] {
        return GstRtcLibrary::playStats(service.engine(), peerStream).audioLevelDb;
    };
    bool reported = false;
    bool previewSaid = false;
    QTimer progress;
    QObject::connect(&progress, &QTimer::timeout, &app, [&] {
        // The own camera counts as shown once its first frame is painted, not when its view is made.
        auto* local = dynamic_cast<RtcCanvasView*>(service.localView());
        if (!previewSaid && local && local->frameCount() > 0 && calls.phase() == CallPhase::incomingRinging) {
            previewSaid = true;
            say(QStringLiteral("preview"));
        }
        auto* remote = dynamic_cast<CheckingCanvasView*>(service.remoteView());
        if (reported || calls.phase() != CallPhase::inCall || !remote || !calls.session()) {
            return;
        }
        if (remote->risingFrames >= 100 && level() > -30) {
            reported = true;
            say(QStringLiteral("ok frames=%1 level=%2 broken=%3")
                    .arg(remote->risingFrames)
                    .arg(level(), 0, 'f', 1)
                    .arg(remote->brokenFrames));
        }
    });
    progress.start(50);

    const CommandInput input([&](const QString& line) {
        if (line.startsWith(QStringLiteral("call "))) {
            const qint64 peer = line.section(u' ', 1, 1).toLongLong();
            const CallMediaType type =
                line.section(u' ', 2, 2) == u"video" ? CallMediaType::video : CallMediaType::audio;
            spawnDetached(&app, placeCall(peer, type), QStringLiteral("[CallE2e]"));
        } else if (line == u"accept") {
            spawnDetached(&app, answer(), QStringLiteral("[CallE2e]"));
        } else if (line == u"cancel") {
            spawnDetached(&app, calls.cancelOutgoing(), QStringLiteral("[CallE2e]"));
        } else if (line == u"hangup") {
            say(QStringLiteral("hangup %1").arg(QDateTime::currentMSecsSinceEpoch()));
            spawnDetached(&app, calls.hangup(), QStringLiteral("[CallE2e]"));
        } else if (line.startsWith(QStringLiteral("screenshot "))) {
            say(QStringLiteral("shot ") + saveTestScreenshot(window.grab(), line.section(u' ', 1)));
        } else if (line == u"quit") {
            app.quit();
        }
    });

    const int rc = app.exec();
    runTask(calls.resetForLogout());
    runTask(SignalRProvider::instance().disconnectSignalR());
    return rc;
}
