#pragma once

#include <QCoro/QCoroTask>

class RtcEngine;
struct LiveBeautyParams;

// Switches the engine's beauty effects for one room, starting their environment the first time.
class BasicBeauty {
public:
    explicit BasicBeauty(RtcEngine* engine)
        : m_engine(engine) {}

    // Never fails: a failure ends the sequence and is logged.
    QCoro::Task<> apply(LiveBeautyParams params);
    // Only when this object started the environment.
    QCoro::Task<> dispose();
    bool started() const { return m_started; }

private:
    RtcEngine* m_engine;
    bool m_started = false;
};
