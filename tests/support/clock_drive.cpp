#include "support/clock_drive.h"

#include "session/http_util.h"
#include "support/event_pump.h"
#include "utils/async/manual_clock.h"

#include <QDeadlineTimer>

namespace {

// One turn: events first, so traffic already on its way is handled before the clock moves.
void letEventsIn(const std::function<bool()>& condition, int pumpMs) {
    if (pumpMs > 0) {
        pumpUntil(condition, pumpMs);
    }
    drainEvents();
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
        if (!drive.stepWhileRequestsInFlight && HttpUtil::requestsInFlight() > 0) {
            // Waits in real time for the answer; nothing else moves meanwhile.
            pumpUntil([&] { return condition() || HttpUtil::requestsInFlight() == 0; },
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
        if (!drive.stepWhileRequestsInFlight && HttpUtil::requestsInFlight() > 0) {
            if (!pumpUntil([] { return HttpUtil::requestsInFlight() == 0; },
                           int(qMax<qint64>(1, deadline.remainingTime())))) {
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
