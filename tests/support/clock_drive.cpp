#include "support/clock_drive.h"

#include "local_service/local_service.h"
#include "session/http_util.h"
#include "support/event_pump.h"
#include "support/silent_server.h"
#include "utils/async/manual_clock.h"
#include "utils/net/http_access.h"

#include <QDeadlineTimer>

namespace {

// One turn: events first, so traffic already on its way is handled before the clock moves.
void letEventsIn(const std::function<bool()>& condition, int pumpMs) {
    if (pumpMs > 0) {
        pumpUntil(condition, pumpMs);
    }
    drainEvents();
}

// Whether the clock may move now: nothing on its way whose answer comes in real time. Exchanges the local
// service or a silent server holds on purpose wait on the clock.
bool mayStep(const ClockDrive& drive) {
    if (!drive.stepWhileRequestsInFlight && HttpUtil::requestsInFlight() > 0) {
        return false;
    }
    return HttpReply::running() <=
           localsvc::LocalService::repliesHeldInProcess() + SilentServer::connectionsHeld();
}

} // namespace

bool driveClockUntil(ManualClock& clock, const std::function<bool()>& condition, const ClockDrive& drive) {
    QDeadlineTimer deadline(drive.realTimeoutMs);
    qint64 moved = 0;
    for (;;) {
        letEventsIn(condition, drive.pumpMs);
        if (condition()) {
            return true;
        }
        if (deadline.hasExpired()) {
            return false;
        }
        if (!mayStep(drive)) {
            // Waits in real time for the answer; nothing else moves meanwhile.
            pumpUntil([&] { return condition() || mayStep(drive); },
                      int(qMax<qint64>(1, deadline.remainingTime())));
            continue;
        }
        if (moved >= drive.maxAdvanceMs) {
            return condition();
        }
        clock.advance(drive.stepMs);
        moved += drive.stepMs;
    }
}

bool driveClockBy(ManualClock& clock, qint64 ms, const ClockDrive& drive) {
    QDeadlineTimer deadline(drive.realTimeoutMs);
    const auto never = [] { return false; };
    for (qint64 moved = 0; moved < ms;) {
        letEventsIn(never, drive.pumpMs);
        if (!mayStep(drive)) {
            if (!pumpUntil([&] { return mayStep(drive); }, int(qMax<qint64>(1, deadline.remainingTime())))) {
                return false;
            }
            continue;
        }
        const qint64 step = qMin(drive.stepMs, ms - moved);
        clock.advance(step);
        moved += step;
    }
    letEventsIn(never, drive.pumpMs);
    return true;
}
