#pragma once

#include <QObject>

#include <functional>

namespace localsvc {

// A timer for the service's own time limits: held replies, the hub's handshake and client time-outs and its
// pings. Real time unless a test installs timers on its own clock, so it advances time instead of waiting.
class ServiceTimer : public QObject {
    Q_OBJECT
public:
    // Makes a stopped timer owned by `parent`.
    using Factory = std::function<ServiceTimer*(QObject* parent)>;

    // The default: a QTimer.
    static ServiceTimer* createReal(QObject* parent);
    // Calls `callback` once after `ms`, unless `context` is gone by then.
    static void singleShot(const Factory& factory, int ms, QObject* context, std::function<void()> callback);

    virtual void start(int ms) = 0;
    virtual void stop() = 0;
    virtual void setSingleShot(bool singleShot) = 0;

Q_SIGNALS:
    void timeout();

protected:
    explicit ServiceTimer(QObject* parent)
        : QObject(parent) {}
};

} // namespace localsvc
