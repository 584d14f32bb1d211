#pragma once

#include <QCoro/QCoroTask>
#include <QtGlobal>

#include <optional>

// Keeps the screen on while a call or a room runs. enable/disable are idempotent; failures are thrown to
// the caller, who logs them.
class WakeLock {
public:
    virtual ~WakeLock() = default;

    virtual QCoro::Task<> enable() = 0;
    virtual QCoro::Task<> disable() = 0;
    virtual bool enabled() const = 0;

    static WakeLock& instance();
    // Tests only: installs `lock` (not owned); nullptr goes back to the system's.
    static void setInstance(WakeLock* lock);
};

// The desktop's screensaver inhibition over the session bus ("org.freedesktop.ScreenSaver" Inhibit and
// UnInhibit, keeping the cookie).
class ScreenSaverWakeLock final : public WakeLock {
public:
    QCoro::Task<> enable() override;
    QCoro::Task<> disable() override;
    bool enabled() const override { return m_cookie.has_value(); }

private:
    std::optional<quint32> m_cookie;
};
