/*
 * Gives tests points at which earlier REST or hub traffic has been dealt with, by pumping events
 * around a wait.
 */
#include "support/io_barrier.h"

#include "local_service/local_service.h"
#include "session/http_util.h"
#include "session/storage_provider.h"
#include "signal/signalr_provider.h"
#include "support/event_pump.h"
#include "support/run_task.h"

#include <QDebug>

bool settleRequests(int realTimeoutMs) {
    // Queued events may themselves start requests, so they run before the count is first read.
    drainEvents();
    const bool settled = pumpUntil([] { return HttpUtil::requestsInFlight() == 0; }, realTimeoutMs);
    drainEvents();
    return settled;
}

bool hubRoundTrip(localsvc::LocalService& service) {
    SignalRProvider& provider = SignalRProvider::instance();
    qint64 type = 1;
    // Without a known scene, type 1 with the signed-in user's id is sent, or 0 when no user is
    // stored.
    qint64 target = StorageProvider::getPlayerInfo() ? StorageProvider::getPlayerInfo()->id : 0;
    if (const auto scene = service.hubMethods().scene(provider.connectionId())) {
        type = scene->type;
        target = scene->targetId;
    }
    nlohmann::ordered_json scene{{"sceneType", type}, {"senderId", 0}, {"targetId", target}};
    try {
        runTask(provider.invokeHub(QStringLiteral("SubscribeReportScene"),
                                   nlohmann::ordered_json::array({scene})));
    } catch (const std::exception& e) {
        qWarning().noquote() << "[test] hub round trip failed:" << e.what();
        return false;
    }
    drainEvents();
    return true;
}
