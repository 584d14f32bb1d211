#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

struct CallSession;

// The seam through which a platform with a system call screen would show, connect and end calls. This
// desktop has none: every operation completes at once without effect, and calls use their own screen.
class CallkitIncomingService {
public:
    static CallkitIncomingService& instance();

    QCoro::Task<> endActive(std::optional<QString> callId = std::nullopt);
    QCoro::Task<> setConnected();
    QCoro::Task<> showIncoming(CallSession session);
};

// Background events of a system call screen; only logged.
void callkitBackgroundMessageHandler(const QString& event);
