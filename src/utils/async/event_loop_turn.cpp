#include "utils/async/event_loop_turn.h"

#include <QCoro/QCoroTimer>

#include <chrono>

QCoro::Task<> nextEventLoopTurn() {
    // A zero timer fires once the events already queued (paints among them) have run.
    QCoro::Task<> turning = QCoro::sleepFor(std::chrono::milliseconds(0));
    co_await std::move(turning);
}
