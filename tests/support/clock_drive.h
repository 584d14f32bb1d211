#pragma once

#include <QtGlobal>

#include <functional>

class ManualClock;

// How driveClockUntil moves the manual clock.
struct ClockDrive {
    // Manual time per step.
    qint64 stepMs = 100;
    // Manual time moved at most; the condition gets a last look after.
    qint64 maxAdvanceMs = 60'000;
    // Real time given to events (loopback traffic, the hub) before each step; 0 only handles what is
    // already posted, for tests whose I/O is all fake.
    int pumpMs = 15;
    // Real time waited at most, answers of requests in flight included.
    int realTimeoutMs = 20'000;
    // For requests that wait on the manual clock themselves (a renewal's pause, a retry's back-off, a
    // paged load's delay): the clock then moves while they are in flight, after the real-time pump.
    bool stepWhileRequestsInFlight = false;
};

// Pumps events until `condition` holds, moving `clock` on by a step whenever nothing is left to do. The
// clock never moves while a REST request is in flight (unless the drive says its requests wait on the clock),
// nor while an exchange on the wire waits for an answer that comes in real time (one the local service holds
// on its clock does not): a step taken meanwhile could run a time-out or a retry past it that a fast machine
// would never see.
bool driveClockUntil(ManualClock& clock, const std::function<bool()>& condition,
                     const ClockDrive& drive = {});

// Moves `clock` on by `ms` in steps of `stepMs`, under the same rule, letting events in between.
bool driveClockBy(ManualClock& clock, qint64 ms, const ClockDrive& drive = {});
