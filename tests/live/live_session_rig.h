#pragma once

#include "app/app_composition.h"
#include "call/call_controller.h"
#include "call/group_voice_controller.h"
#include "call/rtc_engine_service.h"
#include "call/rtc_token_renewer.h"
#include "live/live_im_service.h"
#include "live/live_wealth_registry.h"
#include "live/live_rig.h"
#include "live/live_room_controller.h"
#include "local_service/room_messaging_server.h"
#include "local_service/rtc_token_desk.h"
#include "support/loopback_rtc_engine.h"
#include "platform/rtc/rtc_canvas.h"
#include "support/clock_drive.h"
#include "support/event_pump.h"
#include "support/media_fakes.h"
#include "support/run_task.h"

#include <QCoreApplication>
#include <QEvent>
#include <QList>
#include <QPointer>
#include <QStringList>

#include <memory>

// A live room's world for the session tests: the live desk of the local service on the manual clock, the
// rooms' messaging over its WebSocket, the engine service on a loopback network of its own (canvases are
// plain objects), scripted permissions and a recording wake lock, and the call side's hosts asking the live
// flag as the composition root wires them. The rooms' messaging connection and the wealth levels are the
// rig's own, as the application's context holds them. Controllers opened through it are disposed, and their leaves
// awaited, when it goes, so no flag or engine owner leaks into the next test.
namespace livesession {

class SessionRig {
public:
    SessionRig() {
        RtcCanvasFactory::install([] { return new QObject(); });
        RtcEngineService::instance().resetForTests();
        RtcTokenRenewer::resetForTests();
        RtcEngineService::setEngineFactory([this] {
            auto made = std::make_unique<LoopbackRtcEngine>(network);
            made->delayCreate(createDelayMs);
            engine = made.get();
            return std::unique_ptr<RtcEngine>(std::move(made));
        });
        MediaPermissions::setInstance(&permissions);
        WakeLock::setInstance(&wakeLock);
        CallHost calls;
        calls.liveRoomActive = &LiveRoomController::liveRoomActive;
        CallController::instance().setHost(std::move(calls));
        GroupVoiceHost voice;
        voice.liveRoomActive = &LiveRoomController::liveRoomActive;
        GroupVoiceController::instance().setHost(std::move(voice));
    }

    ~SessionRig() {
        for (const QPointer<LiveRoomController>& room : m_rooms) {
            if (room) {
                room->dispose();
            }
        }
        TaskProbe<void> leaving(LiveRoomController::previousLeave());
        settle([&] { return leaving.isDone(); }, 30'000);
        im.resetForTests();
        CallController::instance().setHost({});
        GroupVoiceController::instance().setHost({});
        RtcEngineService::instance().resetForTests();
        RtcTokenRenewer::resetForTests();
        RtcEngineService::setEngineFactory({});
        MediaPermissions::setInstance(nullptr);
        WakeLock::setInstance(nullptr);
        RtcCanvasFactory::install({});
        drainEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Starts the service and signs `account` in; the messaging client is the composition root's.
    bool start(const QString& account) {
        if (!live.start() || !live.signIn(account)) {
            return false;
        }
        im.resetForTests();
        AppComposition::installLiveIm(im);
        return true;
    }

    LiveRoomServices services() { return {im, wealth}; }
    LiveRoomController* host() { return track(LiveRoomController::host(services())); }
    LiveRoomController* viewer(qint64 roomId) { return track(LiveRoomController::viewer(services(), roomId)); }

    // Moves the manual clock in small steps, letting loopback traffic and the service's answers through,
    // until `done` holds or `limitMs` of clock time passed.
    bool settle(const std::function<bool()>& done, qint64 limitMs = 20'000) {
        ClockDrive drive;
        drive.stepMs = 50;
        drive.maxAdvanceMs = limitMs;
        drive.pumpMs = 1;
        drive.realTimeoutMs = 60'000;
        drive.stepWhileRequestsInFlight = true;
        return driveClockUntil(clock(), done, drive);
    }
    // Lets `ms` of clock time pass.
    void pass(qint64 ms) {
        settle([] { return false; }, ms);
    }
    // Runs `task` to its end on the clock; its failure text, "<ok>" on success.
    template <typename T> QString outcome(QCoro::Task<T> task, qint64 limitMs = 30'000) {
        TaskProbe<T> probe(std::move(task));
        if (!settle([&] { return probe.isDone(); }, limitMs)) {
            return QStringLiteral("<still running>");
        }
        return probe.failed() ? probe.errorText() : QStringLiteral("<ok>");
    }
    // Opens a viewer's entry and waits for its end.
    bool enter(LiveRoomController* room) {
        const QString result = outcome(room->enterAsViewer());
        return result == u"<ok>";
    }

    // Signs `account` in, starts its own room through the service, and signs `back` in again.
    bool startRoomAs(const QString& account, const QString& back, const QString& title = QString()) {
        if (!live.signIn(account)) {
            return false;
        }
        const QString started = outcome(LiveApi::start(QStringLiteral("{}"), title));
        return started == u"<ok>" && live.signIn(back);
    }

    // Another client's bare engine on the same network, in `roomNo`, publishing `streamId` when given.
    std::unique_ptr<LoopbackRtcEngine> peer(const QString& userId, const QString& roomNo,
                                            const QString& streamId = QString()) {
        auto other = std::make_unique<LoopbackRtcEngine>(network);
        runTask(other->createEngine(RtcEngineProfile{1, RtcScenario::Broadcast, QString(), false}));
        runTask(other->loginRoom(roomNo, RtcUser{userId, userId}, RtcRoomConfig{}));
        if (!streamId.isEmpty()) {
            runTask(other->startPublishingStream(streamId));
        }
        return other;
    }

    ManualClock& clock() { return live.clock(); }
    localsvc::LiveDesk& desk() { return live.desk(); }
    localsvc::ServiceKnobs& knobs() { return live.service().knobs(); }
    static QString route(const QString& path) { return liverig::Rig::route(path); }
    int requests(const QString& path) { return knobs().requestCount(route(path)); }

    // Declared first, so they go last: a room's leave still running at the end uses them.
    LiveImService im;
    LiveWealthRegistry wealth;
    liverig::Rig live;
    LoopbackRtcNetwork network;
    LoopbackRtcEngine* engine = nullptr;
    // How long the engine made next takes to be created.
    int createDelayMs = 0;
    ScriptedMediaPermissions permissions;
    RecordingWakeLock wakeLock;

private:
    LiveRoomController* track(LiveRoomController* room) {
        m_rooms.append(QPointer(room));
        return room;
    }

    QList<QPointer<LiveRoomController>> m_rooms;
};

// The system lines of a controller's public screen, from a mark on.
class LineLog {
public:
    explicit LineLog(const LiveRoomController* room)
        : m_room(room) {}
    QStringList lines() const {
        QStringList texts;
        const QList<LiveChatMessage> chat = m_room->chat();
        for (qsizetype i = m_from; i < chat.size(); ++i) {
            if (chat[i].kind == LiveChatKind::system) {
                texts.append(chat[i].text);
            }
        }
        return texts;
    }
    // Lines from now on only.
    void clear() { m_from = m_room->chat().size(); }

private:
    const LiveRoomController* m_room;
    qsizetype m_from = 0;
};

} // namespace livesession
