/*
 * Gives callers awaitable operations that finish within the call and touch no state, all behind
 * one shared instance; the free handler writes the event it was given to the debug log.
 */
#include "call/callkit_incoming_service.h"

#include "call/call_session.h"
#include "utils/log.h"

CallkitIncomingService& CallkitIncomingService::instance() {
    static CallkitIncomingService service;
    return service;
}

QCoro::Task<> CallkitIncomingService::endActive(std::optional<QString>) {
    co_return;
}

QCoro::Task<> CallkitIncomingService::setConnected() {
    co_return;
}

QCoro::Task<> CallkitIncomingService::showIncoming(CallSession) {
    co_return;
}

void callkitBackgroundMessageHandler(const QString& event) {
    logDebug(QStringLiteral("[CallKit]"), QStringLiteral("background event=") + event);
}
