/*
 * Puts a QTimer behind the ServiceTimer interface and builds one-shot calls on whichever timer the
 * factory supplies, so the same path can run on another clock.
 */
#include "local_service/service_timer.h"

#include <QTimer>

namespace localsvc {

namespace {

class RealServiceTimer final : public ServiceTimer {
public:
    explicit RealServiceTimer(QObject* parent)
        : ServiceTimer(parent)
        , m_timer(new QTimer(this)) {
        connect(m_timer, &QTimer::timeout, this, &ServiceTimer::timeout);
    }

    void start(int ms) override { m_timer->start(ms); }
    void stop() override { m_timer->stop(); }
    void setSingleShot(bool singleShot) override { m_timer->setSingleShot(singleShot); }

private:
    QTimer* m_timer;
};

} // namespace

ServiceTimer* ServiceTimer::createReal(QObject* parent) {
    return new RealServiceTimer(parent);
}

void ServiceTimer::singleShot(const Factory& factory, int ms, QObject* context, std::function<void()> callback) {
    // The context becomes the timer's parent, so destroying it also cancels a call still pending.
    ServiceTimer* timer = factory ? factory(context) : createReal(context);
    timer->setSingleShot(true);
    connect(timer, &ServiceTimer::timeout, context, [timer, callback = std::move(callback)] {
        // Deferred, since the timer is still emitting the signal that runs this lambda. It comes
        // before the callback, which may destroy the context and the timer with it.
        timer->deleteLater();
        callback();
    });
    timer->start(ms);
}

} // namespace localsvc
