// One side of the two-process live test: signs in against a running local service, takes the media engine
// into the broadcast scenario, logs into a live room and either publishes a stream ("host", with the
// configured size, rate and beauty, its preview through the stream view manager) or plays another room's
// stream by id through the stream view manager ("viewer"). Commands on stdin, one a line: host "camera2",
// "camera-off", "mute"; viewer "watch-pattern", "low-latency"; both "screenshot <name>",
// "quit". Lines out: "ready", "progress frames <n>" (as the frames below grow), "ok frames=<n> size=<w>x<h>
// broken=<n>", "pattern <ms>", "camera open|closed",
// "mic open|closed", "player <state> <code>", "shot <path>", "fail <why>".
#include "agent_io.h"
#include "call/rtc_engine_service.h"
#include "call/rtc_token_api.h"
#include "live/basic_beauty.h"
#include "live/live_push_config.h"
#include "live/live_stream_view_manager.h"
#include "support/run_task.h"
#include "support/test_screenshot.h"
#include "utils/async/spawn_detached.h"

#include <QApplication>
#include <QDateTime>
#include <QTimer>

namespace {

const QString kLiveAgentTag = QStringLiteral("[LiveE2e]");

// Gives the word printed in the "player" lines. The switch has no default, so a value outside the
// three named states falls through to "unknown" at the end.
QString liveAgentPlayerState(RtcPlayerState state) {
    switch (state) {
    case RtcPlayerState::NoPlay:
        return QStringLiteral("noplay");
    case RtcPlayerState::PlayRequesting:
        return QStringLiteral("requesting");
    case RtcPlayerState::Playing:
        return QStringLiteral("playing");
    }
    return QStringLiteral("unknown");
}

// Runs `task`, saying "fail <what>: <error>" when it fails.
QCoro::Task<> liveAgentStep(QCoro::Task<> task, QString what) {
    // QCoro tasks start when they are created, so the engine call is already under way when it is
    // passed in here. Its exception only comes out at the co_await, which is why that has to sit
    // inside the try.
    try {
        co_await std::move(task);
    } catch (const std::exception& e) {
        say(QStringLiteral("fail ") + what + QStringLiteral(": ") + QString::fromUtf8(e.what()));
    }
}

// Drops the stream and takes it again, waiting for the release to finish before the acquire
// begins. The id is taken by value because the coroutine outlives the command callback that starts
// it, while `views` is only a pointer and must stay alive until the replay ends.
QCoro::Task<> liveAgentReplay(LiveStreamViewManager* views, QString streamId) {
    QCoro::Task<> releasing = views->release(streamId);
    co_await std::move(releasing);
    QCoro::Task<> acquiring = views->acquire(streamId, false);
    co_await std::move(acquiring);
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    // Eight counts the program name plus the seven arguments in the usage text. A bad command line
    // exits with 2, a failed setup step with 1.
    if (args.size() != 8 || (args[4] != u"host" && args[4] != u"viewer")) {
        say(QStringLiteral(
            "fail usage: <origin> <account> <password> host|viewer <room> <stream> <publisher id>"));
        return 2;
    }
    const bool host = args[4] == u"host";
    const QString room = args[5];
    const QString stream = args[6];
    const auto signedIn = signInAgent(args[1], args[2], args[3], args[7]);
    if (!signedIn) {
        say(QStringLiteral("fail sign-in"));
        return 1;
    }

    QWidget window;
    window.setWindowTitle(args[2]);
    window.resize(270, 480);
    window.show();

    RtcEngineService& service = RtcEngineService::instance();
    RtcEngine* engine = nullptr;
    RtcTokenResult token;
    try {
        // The token comes first because its appId is needed to bring the engine up, and the engine
        // pointer is fetched only after that. The token is declared outside the try since the room
        // login below uses its user id and token string.
        token = runTask(RtcTokenApi::issueToken(room));
        runTask(service.ensureEngine(token.appId));
        engine = service.engine();
        runTask(engine->setRoomScenario(RtcScenario::Broadcast));
    } catch (const std::exception& e) {
        say(QStringLiteral("fail engine: ") + QString::fromUtf8(e.what()));
        return 1;
    }

    // The callback holds this flag by reference, so a later change shows the next time it is
    // called. The flag is declared before `views` so that it outlives it.
    bool lowLatency = false;
    LiveStreamViewManager views(engine, [&lowLatency](const QString&) -> std::optional<RtcPlayerConfig> {
        return lowLatency ? std::optional(RtcPlayerConfig{RtcStreamResourceMode::OnlyLowLatency})
                          : std::nullopt;
    });
    const auto layoutView = [&views, &window, &stream] {
        if (auto* view = qobject_cast<QWidget*>(views.viewOf(stream))) {
            // QWidget::setParent hides the widget, so a newly adopted view needs show(). A view
            // that already sits in the window only gets its geometry again.
            if (view->parentWidget() != &window) {
                view->setParent(&window);
                view->show();
            }
            view->setGeometry(window.rect());
        }
    };
    QObject::connect(&views, &LiveStreamViewManager::changed, &window, layoutView);

    // The handlers are set before the room login, so state changes are printed from the start. The
    // stream id is ignored, as this agent deals with a single stream.
    engine->setPlayerStateUpdateHandler([](const QString&, RtcPlayerState state, int code) {
        say(QStringLiteral("player %1 %2").arg(liveAgentPlayerState(state)).arg(code));
    });
    engine->setRemoteCameraStateUpdateHandler([](const QString&, RtcRemoteDeviceState state) {
        say(state == RtcRemoteDeviceState::Open ? QStringLiteral("camera open")
                                                : QStringLiteral("camera closed"));
    });
    engine->setRemoteMicStateUpdateHandler([](const QString&, RtcRemoteDeviceState state) {
        say(state == RtcRemoteDeviceState::Open ? QStringLiteral("mic open") : QStringLiteral("mic closed"));
    });

    BasicBeauty beauty(engine);
    try {
        if (host) {
            LiveAvConfig av;
            av.resolution = LiveVideoResolution::p540;
            av.fps = 20;
            // Size and rate, camera and beauty are all finished before login and publishing, so
            // the stream goes out with them already applied.
            runTask(engine->setVideoConfig(av.toVideoConfig()));
            runTask(engine->enableCamera(true));
            runTask(beauty.apply(LiveBeautyParams{}));
        }
        const RtcLoginResult login = runTask(
            engine->loginRoom(room, RtcUser{token.userId, args[2]}, RtcRoomConfig{0, true, token.token}));
        // A refused login comes back as a non-zero code rather than an exception, so it needs its
        // own check beside the catch.
        if (login.errorCode != 0) {
            say(QStringLiteral("fail login: %1").arg(login.errorCode));
            return 1;
        }
        if (host) {
            // The host waits for its preview before it publishes. The viewer's sync is detached
            // instead, so "ready" does not wait for the stream to be played.
            runTask(views.sync({LiveStreamWish{true, stream}}));
            runTask(engine->startPublishingStream(stream));
        } else {
            spawnDetached(&app, views.sync({LiveStreamWish{false, stream}}), kLiveAgentTag);
        }
    } catch (const std::exception& e) {
        say(QStringLiteral("fail start: ") + QString::fromUtf8(e.what()));
        return 1;
    }
    layoutView();
    say(QStringLiteral("ready"));

    // Looks the view up on every call, because a low-latency replay releases the stream and
    // acquires it again. Null means there is no view yet, or one of another type.
    const auto canvas = [&views, &stream] { return dynamic_cast<CheckingCanvasView*>(views.viewOf(stream)); };
    bool reported = false;
    ProgressReport framesProgress(QStringLiteral("frames"));
    QTimer progress;
    QObject::connect(&progress, &QTimer::timeout, &app, [&] {
        CheckingCanvasView* view = canvas();
        if (host || reported || !view) {
            return;
        }
        framesProgress.update(view->risingFrames);
        // Polled every 20 ms, so the count may step past the limit: at 99 only progress is told,
        // and if the next tick finds 102 the line says "ok frames=102". `reported` then silences
        // this timer's output for good.
        if (view->risingFrames < 100) {
            return;
        }
        reported = true;
        const QSize size = view->frame().size();
        say(QStringLiteral("ok frames=%1 size=%2x%3 broken=%4")
                .arg(view->risingFrames)
                .arg(size.width())
                .arg(size.height())
                .arg(view->brokenFrames));
    });
    progress.start(20);

    qint64 patternSince = -1;
    QTimer patternWatch;
    QObject::connect(&patternWatch, &QTimer::timeout, &app, [&] {
        const qint64 waited = QDateTime::currentMSecsSinceEpoch() - patternSince;
        CheckingCanvasView* view = canvas();
        const QImage frame = view ? view->frame() : QImage();
        const std::optional<SyntheticFramePainter::Code> code = SyntheticFramePainter::read(frame);
        // The frame must carry the expected publisher's hash as well as pattern 1. The match is
        // tested before the timeout, so a match first seen at 5003 ms still prints "pattern 5003"
        // instead of failing.
        if (code && code->publisherHash == view->expectedHash &&
            SyntheticFramePainter::patternOf(frame) == 1) {
            patternWatch.stop();
            say(QStringLiteral("pattern %1").arg(waited));
        } else if (waited > 5000) {
            patternWatch.stop();
            say(QStringLiteral("fail the pattern did not change"));
        }
    });

    // Commands are not checked against the role, and an unknown line is ignored without a reply.
    const CommandInput input([&](const QString& line) {
        if (line == u"camera2") {
            spawnDetached(&app,
                          liveAgentStep(engine->useVideoDevice(QStringLiteral("synthetic_camera_2")),
                                        QStringLiteral("camera2")),
                          kLiveAgentTag);
        } else if (line == u"camera-off") {
            spawnDetached(&app, liveAgentStep(engine->enableCamera(false), QStringLiteral("camera-off")),
                          kLiveAgentTag);
        } else if (line == u"mute") {
            spawnDetached(&app, liveAgentStep(engine->muteMicrophone(true), QStringLiteral("mute")),
                          kLiveAgentTag);
        } else if (line == u"watch-pattern") {
            // Sending the command again restarts both the measured time and the 5-second limit.
            patternSince = QDateTime::currentMSecsSinceEpoch();
            patternWatch.start(10);
        } else if (line == u"low-latency") {
            // Set before the replay starts, so the new acquire can see it. No command clears it
            // again.
            lowLatency = true;
            spawnDetached(&app, liveAgentReplay(&views, stream), kLiveAgentTag);
        } else if (line.startsWith(QStringLiteral("screenshot "))) {
            layoutView();
            // Everything after the first space is the name, so "screenshot a b" saves as "a b".
            say(QStringLiteral("shot ") + saveTestScreenshot(window.grab(), line.section(u' ', 1)));
        } else if (line == u"quit") {
            app.quit();
        }
    });

    const int rc = app.exec();
    // Teardown runs after the event loop ends and goes backwards: views and beauty first, then
    // publishing, and the room last, while the engine is still logged in.
    runTask(views.releaseAll());
    runTask(beauty.dispose());
    if (host) {
        runTask(engine->stopPublishingStream());
    }
    runTask(engine->logoutRoom(room));
    return rc;
}
