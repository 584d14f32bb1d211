#pragma once

#include "call/rtc_engine_service.h"
#include "call/rtc_token_renewer.h"
#include "support/loopback_rtc_engine.h"
#include "support/clock_drive.h"
#include "support/event_pump.h"
#include "support/run_task.h"
#include "ui_platform/rtc_canvas_view.h"
#include "utils/async/manual_clock.h"

#include <QCoreApplication>
#include <QEvent>

#include <functional>
#include <memory>

// The media engine service on a loopback network of its own, its engine kept at hand, canvases drawn into
// RtcCanvasView widgets. Puts the service and the renewer back as at process start when it goes.
class RtcRig {
public:
    RtcRig() {
        RtcCanvasView::installAsCanvasFactory();
        RtcEngineService::instance().resetForTests();
        RtcTokenRenewer::resetForTests();
        RtcEngineService::setEngineFactory([this] {
            ++factoryCalls;
            auto engine = std::make_unique<LoopbackRtcEngine>(network);
            serviceEngine = engine.get();
            return std::unique_ptr<RtcEngine>(std::move(engine));
        });
    }
    ~RtcRig() {
        RtcEngineService::instance().resetForTests();
        RtcTokenRenewer::resetForTests();
        RtcEngineService::setEngineFactory({});
        drainEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    RtcEngineService& service() { return RtcEngineService::instance(); }
    // A bare engine of another simulated client on the same network, created with `appId`.
    std::unique_ptr<LoopbackRtcEngine> peer(qint64 appId) {
        auto engine = std::make_unique<LoopbackRtcEngine>(network);
        runTask(
            engine->createEngine(RtcEngineProfile{appId, RtcScenario::StandardVideoCall, QString(), false}));
        return engine;
    }

    LoopbackRtcNetwork network;
    LoopbackRtcEngine* serviceEngine = nullptr;
    int factoryCalls = 0;
};

// Handles posted events and moves the manual clock in small steps until `done` holds or `limitMs` of clock
// time have passed; returns `done`. The clock waits while an exchange on the wire awaits an answer that
// comes in real time.
inline bool settle(ManualClock& clock, const std::function<bool()>& done, qint64 limitMs = 10000,
                   qint64 stepMs = 10) {
    ClockDrive drive;
    drive.stepMs = stepMs;
    drive.maxAdvanceMs = limitMs;
    drive.pumpMs = 1;
    drive.realTimeoutMs = 60'000;
    // The token and call requests of these tests are held on the clock by the service.
    drive.stepWhileRequestsInFlight = true;
    return driveClockUntil(clock, done, drive);
}

// The calls in `log` from the first that starts with `from` on.
inline QStringList callsFrom(const QStringList& log, const QString& from) {
    for (qsizetype i = 0; i < log.size(); ++i) {
        if (log[i].startsWith(from)) {
            return log.mid(i);
        }
    }
    return {};
}
