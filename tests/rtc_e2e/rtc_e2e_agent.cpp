// One side of the two-process media test: signs in against a running local service, logs into a voice
// room through the media engine service, publishes, plays the other side and answers the test's commands
// on stdin, one a line: "mute", "watch-quiet <epoch ms>", "screenshot <name>", "quit". It writes one line
// per event on stdout: "ready", "ok frames=<n> level=<dB> broken=<frames shown that were not whole>",
// "muted <epoch ms>", "quiet <ms>", "shot <path>", "fail <why>".
#include "agent_io.h"
#include "call/rtc_engine_service.h"
#include "call/rtc_token_api.h"
#include "platform/rtc/gst_rtc_library.h"
#include "platform/rtc/rtc_engine.h"
#include "support/run_task.h"
#include "support/test_screenshot.h"

#include <QApplication>
#include <QDateTime>
#include <QTimer>


int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 6) {
        say(QStringLiteral("fail usage: <origin> <account> <password> <room> <peer user id>"));
        return 2;
    }
    const QString origin = args[1];
    const QString room = args[4];
    const auto signedIn = signInAgent(origin, args[2], args[3], args[5]);
    if (!signedIn) {
        say(QStringLiteral("fail sign-in"));
        return 1;
    }

    QWidget window;
    window.setWindowTitle(args[2]);
    window.resize(640, 360);
    window.show();

    RtcEngineService& service = RtcEngineService::instance();
    QString peerStream;
    QObject::connect(service.onRemoteStreamAdded(), &RtcStreamEvents::added, &app,
                     [&service, &peerStream](const QString& id) {
        peerStream = id;
        QCoro::Task<> playing = service.startPlaying(id);
        Q_UNUSED(playing);
    });
    // The remote video fills the window, the preview sits small in a corner above it.
    const auto layoutViews = [&service, &window] {
        if (auto* remote = qobject_cast<QWidget*>(service.remoteView())) {
            if (remote->parentWidget() != &window) {
                remote->setParent(&window);
                remote->show();
            }
            remote->setGeometry(window.rect());
            remote->lower();
        }
        if (auto* local = qobject_cast<QWidget*>(service.localView())) {
            if (local->parentWidget() != &window) {
                local->setParent(&window);
                local->show();
            }
            local->setGeometry(window.width() - 172, window.height() - 102, 160, 90);
            local->raise();
        }
    };
    QObject::connect(&service, &RtcEngineService::changed, &window, layoutViews);

    try {
        const RtcTokenResult token = runTask(RtcTokenApi::issueToken(room));
        runTask(service.loginAndPublish(
            CallSession{QStringLiteral("e2e"), room, token.appId, token.userId, token.token, CallMediaType::video}));
        // The one with the higher id speaks at another pitch: one pure tone at both ends sounds alike, and
        // the echo canceller rightly takes each one's tone for the other's echo.
        RtcEngine* engine = service.engine();
        if (engine && token.userId.toLongLong() > args[5].toLongLong()) {
            runTask(
                engine->useAudioDevice(QStringLiteral("synthetic_microphone_2"), RtcAudioDeviceType::Input));
        }
    } catch (const std::exception& e) {
        say(QStringLiteral("fail login: ") + QString::fromUtf8(e.what()));
        return 1;
    }
    layoutViews();
    say(QStringLiteral("ready"));

    const auto remoteCanvas = [&service]() { return dynamic_cast<CheckingCanvasView*>(service.remoteView()); };
    const auto level = [&service, &peerStream] {
        return GstRtcLibrary::playStats(service.engine(), peerStream).audioLevelDb;
    };

    bool reported = false;
    QTimer progress;
    QObject::connect(&progress, &QTimer::timeout, &app, [&] {
        layoutViews();
        CheckingCanvasView* remote = remoteCanvas();
        if (!reported && remote && remote->risingFrames >= 100 && level() > -30) {
            reported = true;
            say(QStringLiteral("ok frames=%1 level=%2 broken=%3")
                    .arg(remote->risingFrames)
                    .arg(level(), 0, 'f', 1)
                    .arg(remote->brokenFrames));
        }
    });
    progress.start(50);

    qint64 quietSince = -1;
    QTimer quietWatch;
    QObject::connect(&quietWatch, &QTimer::timeout, &app, [&] {
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        if (level() < -60) {
            quietWatch.stop();
            say(QStringLiteral("quiet %1").arg(now - quietSince));
        } else if (now - quietSince > 5000) {
            quietWatch.stop();
            say(QStringLiteral("fail still loud at %1 dB").arg(level(), 0, 'f', 1));
        }
    });

    const CommandInput input([&](const QString& line) {
        if (line == u"mute") {
            QCoro::Task<> muting = service.setMicrophoneMuted(true);
            Q_UNUSED(muting);
            say(QStringLiteral("muted %1").arg(QDateTime::currentMSecsSinceEpoch()));
        } else if (line.startsWith(QStringLiteral("watch-quiet "))) {
            quietSince = line.section(u' ', 1).toLongLong();
            quietWatch.start(10);
        } else if (line.startsWith(QStringLiteral("screenshot "))) {
            layoutViews();
            say(QStringLiteral("shot ") + saveTestScreenshot(window.grab(), line.section(u' ', 1)));
        } else if (line == u"quit") {
            app.quit();
        }
    });

    const int rc = app.exec();
    runTask(service.hangup());
    return rc;
}
