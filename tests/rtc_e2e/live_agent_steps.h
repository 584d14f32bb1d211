#pragma once

// Steps the live-room agents share: the phase as the agents print it, and a guard that reports a failed step.

#include "agent_io.h"
#include "live/live_room_state.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <exception>
#include <functional>

inline const char* liveAgentPhaseName(LiveRoomPhase phase) {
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

// Runs `work` and says "fail <what>: <why>" when it throws.
inline QCoro::Task<> liveAgentGuard(QString what, std::function<QCoro::Task<>()> work) {
    try {
        QCoro::Task<> running = work();
        co_await std::move(running);
    } catch (const std::exception& e) {
        say(QStringLiteral("fail ") + what + QStringLiteral(": ") + QString::fromUtf8(e.what()));
    }
}
