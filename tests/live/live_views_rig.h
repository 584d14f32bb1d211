#pragma once

#include "support/loopback_rtc_engine.h"
#include "platform/rtc/rtc_canvas.h"
#include "support/clock_drive.h"
#include "support/run_task.h"
#include "utils/async/manual_clock.h"

#include <QCoreApplication>
#include <QEvent>

// A created loopback engine in a live room on the manual clock; canvases are plain objects, so no widget is
// needed to watch what the engine is asked to do with them.
class LiveEngineRig {
public:
    LiveEngineRig() {
        RtcCanvasFactory::install([] { return new QObject(); });
        runTask(engine.createEngine(RtcEngineProfile{1024, RtcScenario::Broadcast, QString(), false}));
        runTask(engine.loginRoom(QStringLiteral("live_1024"),
                                 RtcUser{QStringLiteral("10002"), QStringLiteral("bob")}, RtcRoomConfig{}));
        engine.clearCalls();
    }
    ~LiveEngineRig() {
        RtcCanvasFactory::install({});
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Lets queued events and the clock run for `ms` of manual time.
    void run(qint64 ms) {
        ClockDrive drive;
        drive.stepMs = 10;
        drive.pumpMs = 0;
        driveClockBy(clock.clock(), ms, drive);
    }
    bool runUntil(const std::function<bool()>& done, qint64 limitMs = 10000) {
        ClockDrive drive;
        drive.stepMs = 10;
        drive.pumpMs = 0;
        drive.maxAdvanceMs = limitMs;
        return driveClockUntil(clock.clock(), done, drive);
    }
    QStringList callsStartingWith(const QString& prefix) const {
        QStringList found;
        for (const QString& call : engine.calls()) {
            if (call.startsWith(prefix)) {
                found.append(call);
            }
        }
        return found;
    }

    ScopedManualClock clock;
    LoopbackRtcNetwork network;
    LoopbackRtcEngine engine{network};
};
