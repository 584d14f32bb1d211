#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class SignalREventSubscription;
class SignalREventSubscriptionGroup;
class SignalRProvider;

// A page's hub event subscriptions, disposed together; the page needs no hub header to hold them.
class HubSubscriptions {
public:
    HubSubscriptions();
    ~HubSubscriptions();

    void addAll(std::vector<std::shared_ptr<SignalREventSubscription>> list);
    void disposeAll();
    bool isNotEmpty() const;

private:
    std::unique_ptr<SignalREventSubscriptionGroup> m_group;
};

// The hub operations pages run through their hooks. Each throws at once while there is no hub, except
// setActiveScene, which then does nothing.
namespace HubActions {

using Json = nlohmann::ordered_json;

std::shared_ptr<SignalREventSubscription> subscribe(SignalRProvider* hub, const QString& event,
                                                    std::function<void(const std::optional<Json>&)> handler);
QCoro::Task<> ensureConnected(SignalRProvider* hub);
QCoro::Task<> reportScene(SignalRProvider* hub, qint64 sceneType, qint64 targetId);
void setActiveScene(SignalRProvider* hub, qint64 sceneType, qint64 targetId);

} // namespace HubActions
