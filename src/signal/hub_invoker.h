#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <nlohmann/json.hpp>

#include <functional>

// What the typed hub methods and the hub-group bookkeeping need of the hub's owner: invocations with its
// token and connection checks, its scene bookkeeping, and news of each new connection. The provider
// implements it; tests fake it.
class HubInvoker {
public:
    using Json = nlohmann::ordered_json;

    virtual ~HubInvoker() = default;

    // `method` begins with "Subscribe" and carries no "Enc" ending; `arguments` is the argument list.
    // Both fail with the hub's or the connection's error.
    virtual QCoro::Task<Json> invokeHubResult(QString method, Json arguments) = 0;
    virtual QCoro::Task<> invokeHub(QString method, Json arguments) = 0;

    // Reports the user's scene and keeps it for the owner's heartbeat and its re-report after a reconnect;
    // nothing unless both are above 0. A failure reaches the caller.
    virtual QCoro::Task<> reportScene(qint64 sceneType, qint64 targetId) = 0;

    virtual bool isConnected() const = 0;
    // Empty while not connected.
    virtual QString connectionId() const = 0;
};
