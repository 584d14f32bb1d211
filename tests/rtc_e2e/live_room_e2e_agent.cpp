// One side of the two-process live room test: signs in against a running local service, connects the hub,
// binds the call controller with its call screen over a window as the composition root does, and opens
// alice's demo room through LiveRoomController, as its host ("host") or as a viewer ("viewer").
// Commands on stdin, one a line: "prepare", "start <title>", "enter", "say <text>", "count <text>", "like",
// "gift <name>" (from the own backpack), "views", "packet <yuan> <count>", "grab <packet id>", "stop",
// "active", "leave", "call <peer id>", "accept", "shot <name>", "quit".
// One line per event on stdout: "ready", "phase <name>", "preview frames=<n>" (the host's own camera
// painted), "frames <n> broken=<n>" (the host's stream as the viewer sees it), "line <kind> <text>
// from=<sender id>" (each chat line once, as it appears), "counted <n>", "views host=<stream>
// streams=<ids> view=<0|1> painted=<n> rising=<n> code=<hash read|none> wanted=<hash>", "likes <n>",
// "banner <sender id> <gift name>", "sent-gift <gift name>", "packet-seen <id>", "packet <id>",
// "grabbed <code> <cents>", "summary <duration s> likes=<n> gifts=<n>", "end <message>", "active <0|1>",
// "left active=<0|1>", "call <phase>", "call-ok frames=<n> broken=<n>", "shot <file or ->", "fail <why>".
#include "agent_io.h"
#include "app/app_composition.h"
#include "call/call_controller.h"
#include "call/rtc_engine_service.h"
#include "live/live_api.h"
#include "live/live_economy_models.h"
#include "live/live_gift_effects.h"
#include "live/live_room_controller.h"
#include "live/live_stream_view_manager.h"
#include "screens/call/call_screen.h"
#include "session/storage_provider.h"
#include "signal/signalr_provider.h"
#include "support/run_task.h"
#include "support/test_screenshot.h"
#include "utils/async/spawn_detached.h"

#include <QApplication>
#include <QPainter>
#include <QPointer>
#include <QSet>
#include <QTimer>

namespace {

constexpr qint64 kLiveRoomAgentRoomId = 1024;
const QString kLiveRoomAgentTag = QStringLiteral("[LiveRoomE2e]");

const char* liveRoomAgentPhase(LiveRoomPhase phase) {
    switch (phase) {
    case LiveRoomPhase::loading:
        return "loading";
    case LiveRoomPhase::preview:
        return "preview";
    case LiveRoomPhase::living:
        return "living";
    case LiveRoomPhase::waiting:
        return "waiting";
    case LiveRoomPhase::ended:
        return "ended";
    case LiveRoomPhase::error:
        return "error";
    }
    return "?";
}

// The room as this side sees it, for a person to look at: the host's canvas with the last chat lines over
// its lower part.
QImage liveRoomAgentPicture(const QImage& frame, const QList<LiveChatMessage>& lines) {
    QImage picture(360, 640, QImage::Format_RGB32);
    picture.fill(Qt::black);
    QPainter painter(&picture);
    if (!frame.isNull()) {
        const QImage scaled = frame.scaled(picture.size(), Qt::KeepAspectRatio, Qt::SmoothTransformation);
        painter.drawImage((picture.width() - scaled.width()) / 2, (picture.height() - scaled.height()) / 2,
                          scaled);
    }
    QFont font = painter.font();
    font.setPixelSize(15);
    painter.setFont(font);
    const int shown = std::min<int>(int(lines.size()), 8);
    const int lineHeight = 26;
    int y = picture.height() - 12 - shown * lineHeight;
    for (qsizetype i = lines.size() - shown; i < lines.size(); ++i) {
        const LiveChatMessage& line = lines[i];
        const QString text =
            (line.senderName.isEmpty() ? QString() : line.senderName + QStringLiteral("：")) + line.text;
        const int width = std::min(painter.fontMetrics().horizontalAdvance(text) + 16, picture.width() - 16);
        painter.setBrush(QColor(0, 0, 0, 110));
        painter.setPen(Qt::NoPen);
        painter.drawRoundedRect(QRect(8, y, width, lineHeight - 4), 10, 10);
        painter.setPen(Qt::white);
        painter.drawText(QRect(16, y, width - 16, lineHeight - 4), Qt::AlignVCenter, text);
        y += lineHeight;
    }
    return picture;
}

// Runs `work` and says "fail <what>: <why>" when it throws.
QCoro::Task<> liveRoomAgentGuard(QString what, std::function<QCoro::Task<>()> work) {
    try {
        QCoro::Task<> running = work();
        co_await std::move(running);
    } catch (const std::exception& e) {
        say(QStringLiteral("fail ") + what + QStringLiteral(": ") + QString::fromUtf8(e.what()));
    }
}

QCoro::Task<> liveRoomAgentGift(QPointer<LiveRoomController> room, QString name) {
    QCoro::Task<QList<LiveBackpackItem>> loading = LiveApi::backpack();
    const QList<LiveBackpackItem> backpack = co_await std::move(loading);
    for (const LiveBackpackItem& item : backpack) {
        if (item.gift.name == name && room) {
            QCoro::Task<LiveSendGiftResult> sending =
                room->sendGift(item.gift, std::nullopt, 1, LiveGiftSource::backpack);
            co_await std::move(sending);
            say(QStringLiteral("sent-gift ") + name);
            co_return;
        }
    }
    say(QStringLiteral("fail gift: not in the backpack: ") + name);
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 6 || (args[4] != u"host" && args[4] != u"viewer")) {
        say(QStringLiteral("fail usage: <origin> <account> <password> host|viewer <peer user id>"));
        return 2;
    }
    const bool isHost = args[4] == u"host";
    const auto signedIn = signInAgent(args[1], args[2], args[3], args[5]);
    if (!signedIn) {
        say(QStringLiteral("fail sign-in"));
        return 1;
    }
    const std::optional<PlayerinfoModel> me = StorageProvider::getPlayerInfo();
    if (!me) {
        say(QStringLiteral("fail no user"));
        return 1;
    }
    const QString myId = QString::number(me->id);
    // A viewer checks the host's pictures in the room, each side the other's in the call afterwards.
    QString expected = isHost ? myId : args[5];
    RtcCanvasFactory::install([&expected]() -> QObject* {
        auto* view = new CheckingCanvasView();
        view->expectedPublisher = expected;
        view->expectedHash = SyntheticFramePainter::publisherHash(expected);
        return view;
    });
    AppComposition::installLiveIm();

    QWidget window;
    window.setWindowTitle(args[2]);
    window.resize(420, 720);
    window.show();
    try {
        runTask(SignalRProvider::instance().bootstrap(), 20000);
    } catch (const std::exception& e) {
        say(QStringLiteral("fail hub: ") + QString::fromUtf8(e.what()));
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
    QObject::connect(&calls, &CallController::changed, &app, [&calls] {
        say(QStringLiteral("call ") + QLatin1String(callPhaseName(calls.phase())));
    });

    QPointer<LiveRoomController> room =
        isHost ? LiveRoomController::host(&app) : LiveRoomController::viewer(kLiveRoomAgentRoomId, &app);
    say(QStringLiteral("ready"));

    // What was said already, so each event is told once.
    std::optional<LiveRoomPhase> saidPhase;
    QSet<QString> saidLines;
    qint64 saidLikes = 0;
    QSet<QString> saidBanners;
    QSet<qint64> saidPackets;
    bool saidPreview = false;
    bool saidFrames = false;
    bool saidEnd = false;
    bool saidSummary = false;
    bool saidCallFrames = false;
    RtcEngineService& service = RtcEngineService::instance();
    QTimer progress;
    QObject::connect(&progress, &QTimer::timeout, &app, [&] {
        auto* remote = dynamic_cast<CheckingCanvasView*>(service.remoteView());
        if (!saidCallFrames && calls.phase() == CallPhase::inCall && remote && remote->risingFrames >= 100) {
            saidCallFrames = true;
            say(QStringLiteral("call-ok frames=%1 broken=%2")
                    .arg(remote->risingFrames)
                    .arg(remote->brokenFrames));
        }
        if (!room || room->isDisposed()) {
            return;
        }
        if (saidPhase != room->phase()) {
            saidPhase = room->phase();
            say(QStringLiteral("phase ") + QLatin1String(liveRoomAgentPhase(room->phase())) +
                (room->errorText() ? QStringLiteral(" ") + *room->errorText() : QString()));
        }
        auto* view = room->views()
                         ? dynamic_cast<CheckingCanvasView*>(room->views()->viewOf(room->hostStreamId()))
                         : nullptr;
        // The preview is painted before any room: its frames carry no publisher's code yet.
        if (view && isHost && !saidPreview && view->frameCount() >= 30) {
            saidPreview = true;
            say(QStringLiteral("preview frames=%1").arg(view->frameCount()));
        }
        if (view && !isHost && !saidFrames && view->risingFrames >= 100) {
            saidFrames = true;
            say(QStringLiteral("frames %1 broken=%2").arg(view->risingFrames).arg(view->brokenFrames));
        }
        for (const LiveChatMessage& line : room->chat()) {
            if (!saidLines.contains(line.id)) {
                saidLines.insert(line.id);
                say(QStringLiteral("line %1 %2 from=%3").arg(int(line.kind)).arg(line.text, line.senderId));
            }
        }
        if (room->likeCount() != saidLikes) {
            saidLikes = room->likeCount();
            say(QStringLiteral("likes %1").arg(saidLikes));
        }
        for (const LiveGiftBanner& banner : room->giftEffects()->banners()) {
            const QString text = banner.event.senderId + u' ' + banner.event.gift.name;
            if (!saidBanners.contains(text)) {
                saidBanners.insert(text);
                say(QStringLiteral("banner ") + text);
            }
        }
        for (const LiveRedPacket& packet : room->redPackets()) {
            if (!saidPackets.contains(packet.packetId)) {
                saidPackets.insert(packet.packetId);
                say(QStringLiteral("packet-seen %1").arg(packet.packetId));
            }
        }
        if (!saidEnd && room->endMessage()) {
            saidEnd = true;
            say(QStringLiteral("end ") + *room->endMessage());
        }
        if (!saidSummary && room->summary()) {
            saidSummary = true;
            const LiveSessionSummary& s = *room->summary();
            say(QStringLiteral("summary %1 likes=%2 gifts=%3")
                    .arg(s.durationSeconds)
                    .arg(s.likeCount)
                    .arg(s.giftCount));
        }
    });
    progress.start(50);

    const CommandInput input([&](const QString& line) {
        const auto run = [&](const QString& what, std::function<QCoro::Task<>()> work) {
            spawnDetached(&app, liveRoomAgentGuard(what, std::move(work)), kLiveRoomAgentTag);
        };
        if (line == u"quit") {
            app.quit();
            return;
        }
        if (line == u"call" || line.startsWith(QStringLiteral("call "))) {
            const qint64 peer = line.section(u' ', 1, 1).toLongLong();
            run(QStringLiteral("call"), [&calls, peer] {
                return calls.startOutgoing(peer, QStringLiteral("peer"), std::nullopt, CallMediaType::video);
            });
            return;
        }
        if (line == u"active") {
            say(QStringLiteral("active %1").arg(LiveRoomController::liveRoomActive() ? 1 : 0));
            return;
        }
        if (line == u"accept") {
            run(QStringLiteral("accept"), [&calls] { return calls.acceptIncoming(); });
            return;
        }
        if (!room) {
            say(QStringLiteral("fail no room for: ") + line);
            return;
        }
        if (line == u"prepare") {
            run(QStringLiteral("prepare"), [room] { return room->prepareHost(); });
        } else if (line.startsWith(QStringLiteral("start "))) {
            run(QStringLiteral("start"), [room, title = line.mid(6)] { return room->startLive(title); });
        } else if (line == u"enter") {
            run(QStringLiteral("enter"), [room] { return room->enterAsViewer(); });
        } else if (line.startsWith(QStringLiteral("say "))) {
            run(QStringLiteral("say"), [room, text = line.mid(4)] { return room->sendChat(text); });
        } else if (line.startsWith(QStringLiteral("count "))) {
            const QString text = line.mid(6);
            qsizetype n = 0;
            for (const LiveChatMessage& m : room->chat()) {
                n += m.text == text ? 1 : 0;
            }
            say(QStringLiteral("counted %1").arg(n));
        } else if (line == u"views") {
            auto* view = room->views()
                             ? dynamic_cast<CheckingCanvasView*>(room->views()->viewOf(room->hostStreamId()))
                             : nullptr;
            const std::optional<SyntheticFramePainter::Code> code =
                view ? SyntheticFramePainter::read(view->frame()) : std::nullopt;
            say(QStringLiteral("views host=%1 streams=%2 view=%3 painted=%4 rising=%5 code=%6 wanted=%7")
                    .arg(room->hostStreamId(), room->streamIds().join(u','))
                    .arg(view ? 1 : 0)
                    .arg(view ? view->frameCount() : 0)
                    .arg(view ? view->risingFrames : 0)
                    .arg(code ? QString::number(code->publisherHash) : QStringLiteral("none"))
                    .arg(view ? view->expectedHash : 0));
        } else if (line.startsWith(QStringLiteral("shot "))) {
            auto* view = room->views()
                             ? dynamic_cast<RtcCanvasView*>(room->views()->viewOf(room->hostStreamId()))
                             : nullptr;
            const QString file = saveTestScreenshot(
                liveRoomAgentPicture(view ? view->frame() : QImage(), room->chat()), line.section(u' ', 1));
            say(QStringLiteral("shot ") + (file.isEmpty() ? QStringLiteral("-") : file));
        } else if (line == u"like") {
            room->like();
        } else if (line.startsWith(QStringLiteral("gift "))) {
            run(QStringLiteral("gift"), [room, name = line.mid(5)] { return liveRoomAgentGift(room, name); });
        } else if (line.startsWith(QStringLiteral("packet "))) {
            const qint64 yuan = line.section(u' ', 1, 1).toLongLong();
            const qint64 count = line.section(u' ', 2, 2).toLongLong();
            run(QStringLiteral("packet"), [room, yuan, count]() -> QCoro::Task<> {
                QCoro::Task<LiveRedPacket> sending =
                    room->sendRedPacket(QStringLiteral("大吉大利"), 0, false, yuan, count);
                const LiveRedPacket packet = co_await std::move(sending);
                say(QStringLiteral("packet %1").arg(packet.packetId));
            });
        } else if (line.startsWith(QStringLiteral("grab "))) {
            const qint64 id = line.section(u' ', 1, 1).toLongLong();
            run(QStringLiteral("grab"), [room, id]() -> QCoro::Task<> {
                const std::optional<LiveRedPacket> packet = room->redPacketById(id);
                if (!packet) {
                    say(QStringLiteral("fail grab: unknown packet"));
                    co_return;
                }
                QCoro::Task<LiveRedPacketGrab> grabbing = room->grabRedPacket(*packet);
                const LiveRedPacketGrab grab = co_await std::move(grabbing);
                say(QStringLiteral("grabbed %1 %2").arg(grab.code).arg(grab.amount.cents));
            });
        } else if (line == u"stop") {
            run(QStringLiteral("stop"), [room] { return room->stopLive(); });
        } else if (line == u"leave") {
            room->dispose();
            expected = args[5];
            run(QStringLiteral("leave"), []() -> QCoro::Task<> {
                QCoro::Task<> leaving = LiveRoomController::previousLeave();
                co_await std::move(leaving);
                say(QStringLiteral("left active=%1").arg(LiveRoomController::liveRoomActive() ? 1 : 0));
            });
        }
    });

    const int rc = app.exec();
    if (room) {
        room->dispose();
        runTask(LiveRoomController::previousLeave());
    }
    runTask(calls.resetForLogout());
    runTask(SignalRProvider::instance().disconnectSignalR());
    return rc;
}
