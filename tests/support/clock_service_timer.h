#pragma once

#include "local_service/service_timer.h"

class ClockTimer;

// A local-service timer on the process Clock, so a test's manual clock drives the service's time limits
// (route delays, hub time-outs) the way it drives the client's.
class ClockServiceTimer final : public localsvc::ServiceTimer {
    Q_OBJECT
public:
    explicit ClockServiceTimer(QObject* parent);

    // A factory for LocalService::setTimerFactory.
    static localsvc::ServiceTimer::Factory factory();

    void start(int ms) override;
    void stop() override;
    void setSingleShot(bool singleShot) override;

private:
    ClockTimer* m_timer;
};
